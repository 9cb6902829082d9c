#include "bridge/VexoMediaEngineLoader.h"

#include <optional>
#include <string>

#include "mediaengine/media_engine_entry.h"
#include "platform/app_bundle.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

constexpr const char* kBundleResourceName = "VexoMediaEngine";
constexpr const char* kBundleType = "framework";
constexpr const char* kFallbackDirectory = "Frameworks";

// The bundle, found and loaded, with the log lines of every outcome; absent when it is missing or does not load.
std::optional<LoadedBundle> loadFramework() {
  std::optional<std::string> path = appBundlePathForResource(kBundleResourceName, kBundleType);
  if (!path) {
    path = appBundlePathForResource(kBundleResourceName, kBundleType, kFallbackDirectory);
  }
  if (!path) {
    platformLog("Bundle load framework failed: Not find framework file.");
    // With no bundle there is no error to show; "(null)" is how an absent error has always been written.
    platformLog("Bundle load framework error: %s", "(null)");
    return std::nullopt;
  }
  Expected<LoadedBundle> bundle = loadBundle(*path);
  if (!bundle.ok()) {
    platformLog("Bundle load framework error: %s", bundle.result().message().c_str());
    return std::nullopt;
  }
  platformLog("Bundle load framework success.");
  return std::move(bundle.value());
}

}  // namespace

bool VexoMediaEngineLoader::loadVexoMediaEngineFramework() { return loadFramework().has_value(); }

VexoMediaEngine* VexoMediaEngineLoader::VexoMediaEngineCreate() {
  const std::optional<LoadedBundle> bundle = loadFramework();
  if (!bundle) {
    return nullptr;
  }
  auto agent = reinterpret_cast<VexoMediaEngineCreateFunction>(bundle->symbol(kVexoMediaEngineCreateSymbol));
  if (agent == nullptr) {
    return nullptr;
  }
  return agent();
}

}  // namespace doridoraz
