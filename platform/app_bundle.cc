#include "platform/app_bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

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

std::string programFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return "/";
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      const size_t slash = path.rfind('/');
      return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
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
