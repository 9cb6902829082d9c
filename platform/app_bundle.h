#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/result.h"

namespace doridoraz {

// The application's folder and the bundles it ships. On Linux a bundle "<name>.<type>" is a folder in the
// application folder (or in one of its subfolders) that holds one loadable module, "<name>.so". Bundles are
// loaded only by absolute path under the application folder, never through the library search path, and stay
// loaded for the life of the process. Any thread.

// The running program's file, links resolved, found once a run: by /proc/self/exe, else (where /proc is not mounted,
// or once the main thread has ended) by the path the program was started by, a relative one taken from the working
// folder as it was when the library was loaded. None where neither gives it, said once in the platform log: no
// Info.plist is read, no bundle is found, and a host without a bundle id shares the data root of every such program
// (data_root.h). Whatever folder the host or a test set (setAppBundleDirectory), it is the program's own.
std::optional<std::string> programFile();

// The folder that holds the application's files: the one the host or a test set, else the folder of the running
// program (programFile()); "/" where nothing names the program.
std::string appBundleDirectory();

// Makes path the application folder. It must be an absolute path without "." or ".." components; any other is
// refused (code -1) and the folder stays as it was. A trailing "/" is dropped. What was read of the folder's
// information file is forgotten.
[[nodiscard]] Result setAppBundleDirectory(const std::string& path);

// Goes back to the folder of the running program.
void resetAppBundleDirectory();

// The application's identifier ("CFBundleIdentifier") and version ("CFBundleShortVersionString"), as the host
// states them in the property list "Info.plist" of the application folder. Absent when there is no such file, it
// does not read, or it holds no text under the key. The file is read once, at the first question after the folder
// was set (or at the first of all): an installed application's files do not change while it runs. Setting the
// folder again, even to the same path, reads it anew.
std::optional<std::string> mainBundleIdentifier();
std::optional<std::string> mainBundleShortVersionString();

// The absolute path of the folder "<name>.<type>" in the application folder, or in its subfolder when subdirectory
// is given; absent when there is no such folder. name, type and subdirectory are the library's own constants:
// each must be one plain path component (no "/", not "." or "..").
std::optional<std::string> appBundlePathForResource(const std::string& name, const std::string& type,
                                                    const std::string& subdirectory = {});

// A loaded bundle: the handle of its module. A value; copies refer to the same module.
class LoadedBundle {
 public:
  // The address of the exported function or object named symbol in this bundle's module only (not in the program
  // or in other modules); null when the module does not export it.
  void* symbol(const char* name) const;

  // The module's file.
  const std::string& modulePath() const { return modulePath_; }

 private:
  friend Expected<LoadedBundle> loadBundle(const std::string& bundlePath);
  LoadedBundle(void* handle, std::string modulePath) : handle_(handle), modulePath_(std::move(modulePath)) {}

  void* handle_ = nullptr;  // owned by the process-wide table of loaded bundles
  std::string modulePath_;
};

// Loads the module of the bundle at bundlePath, an absolute path under the application folder. A bundle that was
// loaded before is answered at once, without loading anything again. On failure the result's message is the
// platform's error text (the loader's own for a path outside the application folder), and nothing stays loaded.
Expected<LoadedBundle> loadBundle(const std::string& bundlePath);

}  // namespace doridoraz
