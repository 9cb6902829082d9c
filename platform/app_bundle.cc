#include "platform/app_bundle.h"

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/data_root.h"
#include "platform/dynamic_loader.h"
#include "platform/platform_log.h"
#include "platform/property_list.h"

namespace doridoraz {

namespace {

constexpr const char* kModuleExtension = ".so";
constexpr const char* kInfoFileName = "Info.plist";

struct AppFolder {
  std::mutex mu;
  // Guarded by mu. Absent: the folder of the running program.
  std::optional<std::string> configured;
  // Guarded by mu. The information file of the folder, read at the first question after the folder was set; an
  // installed application's files do not change while it runs.
  std::optional<PlistValue::Dictionary> info;
};

AppFolder& appFolder() {
  static AppFolder* folder = new AppFolder();  // kept for the life of the process
  return *folder;
}

struct LoadedModules {
  std::mutex mu;
  // Guarded by mu. Module path to its handle; never unloaded.
  std::map<std::string, void*> handles;
};

LoadedModules& loadedModules() {
  static LoadedModules* modules = new LoadedModules();  // kept for the life of the process
  return *modules;
}

// What the system adds to the name of a program file that was removed or replaced (an update installed while the
// program runs) since the process started.
constexpr std::string_view kRemovedProgramMark = " (deleted)";

// The program file as /proc/self/exe names it, links resolved: the path it was installed at, also once an update put
// another file there while the program runs. Fails where /proc is not mounted (a mount namespace, a chroot, a
// sandbox), and once the main thread has ended (pthread_exit), which takes the process's link with it.
Expected<std::string> programFromProc() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return Result::fromErrno("/proc/self/exe", errno);
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string program(buffer.data(), static_cast<size_t>(n));
      if (program.ends_with(kRemovedProgramMark)) {
        program.resize(program.size() - kRemovedProgramMark.size());
      }
      return program;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The path the program was started by, as the system hands it to the process (execve's path); none when it hands none.
const char* startPath() {
  const auto* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  return path != nullptr && path[0] != '\0' ? path : nullptr;
}

// The working folder as it was when the library was loaded, taken then only for a program started by a relative path
// (the only one that needs it); none when it is not needed or could not be taken. Kept for the life of the process.
const std::optional<std::string>& workingFolderAtLoad() {
  static const auto* const folder = new std::optional<std::string>([]() -> std::optional<std::string> {
    const char* started = startPath();
    if (started == nullptr || started[0] == '/') {
      return std::nullopt;
    }
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) {
        return std::nullopt;
      }
      buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
  }());
  return *folder;
}

// Taken at load, before the host may change its working folder.
[[maybe_unused]] const bool appBundleWorkingFolderTaken = workingFolderAtLoad().has_value();

// The program file found without /proc: the path it was started by, a relative one from the working folder at load,
// with its links resolved (realpath reads them one by one, with no need of /proc).
Expected<std::string> programFromStartPath() {
  const char* started = startPath();
  if (started == nullptr) {
    return Result::failure(ENOENT, "the path the program was started by is not known");
  }
  std::string path = started;
  if (path[0] != '/') {
    if (!workingFolderAtLoad()) {
      return Result::failure(ENOENT, path + ": the working folder at start could not be taken");
    }
    path = *workingFolderAtLoad() + "/" + path;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return Result::fromErrno(("realpath: " + path).c_str(), errno);
  }
  std::string program(resolved);
  std::free(resolved);
  return program;
}

// Whether path and other name one file; false when either cannot be looked at.
bool isSameFile(const std::string& path, const std::string& other) {
  struct stat a {};
  struct stat b {};
  return ::stat(path.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The program file of a process started through the dynamic loader run as a program (loader: the interpreter that
// the program names): the path the process was started by, where the loader put the path it opened the program by. A
// loader that left its own path there names no program: the file /proc/self/exe names (the loader that runs), or the
// loader the program names where /proc does not tell, is no program of the host's.
Expected<std::string> programStartedThroughLoader(const std::string& loader) {
  Expected<std::string> found = programFromStartPath();
  if (!found.ok()) {
    return found;
  }
  const Expected<std::string> running = programFromProc();
  if (isSameFile(*found, running.ok() ? *running : loader)) {
    return Result::failure(ENOENT, "the path it was started by names the loader");
  }
  return found;
}

// Says once, in the platform log, that the program's file was not found, why, and all that is lost or shared for it.
void logProgramNotFound(const std::string& why) {
  platformLog(
      "program folder not found: %s; no Info.plist is read (no bundle id, no device id); the default data root is "
      "\"%s\" below the base, which every program not found shares, one at a time, with the user defaults, "
      "received-message stores and unsent monitoring records kept there; and no media engine bundle is found (calls "
      "and rooms do not connect)",
      why.c_str(), kUnknownProgramDataFolder);
}

// The running program's file, found once a run: by /proc/self/exe, else by the path the program was started by; for a
// program started through the dynamic loader, which /proc/self/exe names then, by that path alone. Where nothing names
// it, none, said in one line of the platform log with all that is lost or shared for that cause. Kept for the life of
// the process: threads may ask while it exits.
const std::optional<std::string>& runningProgram() {
  static const auto* const program = new std::optional<std::string>([]() -> std::optional<std::string> {
    if (const std::optional<std::string> loader = dynamicLoaderRunAsProgram()) {
      const Expected<std::string> found = programStartedThroughLoader(*loader);
      if (found.ok()) {
        return *found;
      }
      logProgramNotFound("started through the dynamic loader " + *loader + ", and " + found.result().message());
      return std::nullopt;
    }
    Expected<std::string> found = programFromProc();
    if (found.ok()) {
      return *found;
    }
    const Result fromProc = found.result();
    found = programFromStartPath();
    if (found.ok()) {
      return *found;
    }
    logProgramNotFound(fromProc.message() + " (/proc is not mounted here, or the main thread has ended), and " +
                       found.result().message());
    return std::nullopt;
  }());
  return *program;
}

// The folder of the running program; "/" where nothing names the program.
const std::string& programFolder() {
  static const auto* const folder = new std::string([] {
    const std::optional<std::string>& program = runningProgram();
    const size_t slash = program ? program->rfind('/') : std::string::npos;
    return slash == 0 || slash == std::string::npos ? std::string("/") : program->substr(0, slash);
  }());
  return *folder;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

bool isPlainComponent(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
         part.find('\0') == std::string_view::npos;
}

// True when every component of the absolute path is plain, so that it cannot climb out of a folder.
bool hasOnlyPlainComponents(std::string_view path) {
  size_t start = 1;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (!isPlainComponent(path.substr(start, end - start))) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool isInside(const std::string& path, const std::string& folder) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "<bundle>/<name>.so" for the bundle "<name>.<type>".
std::string modulePathOf(const std::string& bundlePath) {
  const std::string bundleName = bundlePath.substr(bundlePath.rfind('/') + 1);
  const size_t dot = bundleName.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? bundleName : bundleName.substr(0, dot);
  return bundlePath + "/" + stem + kModuleExtension;
}

// The text under key in the application's information file.
std::optional<std::string> infoText(const std::string& key) {
  AppFolder& folder = appFolder();
  std::lock_guard<std::mutex> lock(folder.mu);
  if (!folder.info) {
    folder.info = readPropertyListDictionary(folder.configured.value_or(programFolder()) + "/" + kInfoFileName);
  }
  auto found = folder.info->find(key);
  if (found == folder.info->end() || found->second.asString() == nullptr) {
    return std::nullopt;
  }
  return *found->second.asString();
}

}  // namespace

std::string appBundleDirectory() {
  AppFolder& folder = appFolder();
  {
    std::lock_guard<std::mutex> lock(folder.mu);
    if (folder.configured) {
      return *folder.configured;
    }
  }
  return programFolder();
}

Result setAppBundleDirectory(const std::string& path) {
  std::string folderPath = withoutTrailingSlash(path);
  if (folderPath.empty() || folderPath.front() != '/' || (folderPath != "/" && !hasOnlyPlainComponents(folderPath))) {
    return Result::failure(Result::kGeneric, "application folder must be an absolute path without . or ..: " + path);
  }
  AppFolder& folder = appFolder();
  std::lock_guard<std::mutex> lock(folder.mu);
  folder.configured = std::move(folderPath);
  folder.info.reset();
  return Result::success();
}

void resetAppBundleDirectory() {
  AppFolder& folder = appFolder();
  std::lock_guard<std::mutex> lock(folder.mu);
  folder.configured.reset();
  folder.info.reset();
}

std::optional<std::string> programFile() { return runningProgram(); }

std::optional<std::string> mainBundleIdentifier() { return infoText("CFBundleIdentifier"); }

std::optional<std::string> mainBundleShortVersionString() { return infoText("CFBundleShortVersionString"); }

std::optional<std::string> appBundlePathForResource(const std::string& name, const std::string& type,
                                                    const std::string& subdirectory) {
  if (!isPlainComponent(name) || !isPlainComponent(type) ||
      (!subdirectory.empty() && !isPlainComponent(subdirectory))) {
    return std::nullopt;
  }
  std::string path = appBundleDirectory();
  if (path != "/") {
    path += "/";
  }
  if (!subdirectory.empty()) {
    path += subdirectory + "/";
  }
  path += name + "." + type;
  if (!isDirectory(path)) {
    return std::nullopt;
  }
  return path;
}

void* LoadedBundle::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) {
    return nullptr;
  }
  // A handle (not RTLD_DEFAULT) limits the lookup to this module and what it depends on.
  return ::dlsym(handle_, name);
}

Expected<LoadedBundle> loadBundle(const std::string& bundlePath) {
  const std::string appFolderPath = appBundleDirectory();
  if (bundlePath.empty() || bundlePath.front() != '/' || !hasOnlyPlainComponents(bundlePath) ||
      !isInside(bundlePath, appFolderPath)) {
    return Result::failure(Result::kGeneric, "bundle is not inside the application folder: " + bundlePath);
  }
  std::string modulePath = modulePathOf(bundlePath);

  LoadedModules& modules = loadedModules();
  std::lock_guard<std::mutex> lock(modules.mu);
  if (auto found = modules.handles.find(modulePath); found != modules.handles.end()) {
    return LoadedBundle(found->second, std::move(modulePath));
  }
  // The path holds a "/", so the loader opens exactly this file and searches nothing.
  void* handle = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return Result::failure(Result::kGeneric, error != nullptr ? error : "cannot load " + modulePath);
  }
  modules.handles.emplace(modulePath, handle);
  return LoadedBundle(handle, std::move(modulePath));
}

}  // namespace doridoraz
