/*
 * Keeps the process's AudioRouteAndPermissions in one installed seam whose default is the device
 * manager's shared instance; the getter reads it and the setter replaces it.
 */
#include "calls/AudioRouteAndPermissions.h"

#include <utility>

#include "calls/NorvelDeviceManager.h"
#include "platform/installed_seam.h"

namespace doridoraz {

namespace {

InstalledSeam<AudioRouteAndPermissions>& installedServices() {
  // A function-local static, initialised once on first use even with concurrent callers, and never
  // deleted.
  static auto* const seam = new InstalledSeam<AudioRouteAndPermissions>(
      []() -> std::shared_ptr<AudioRouteAndPermissions> { return NorvelDeviceManager::shareInstance(); });
  return *seam;
}

}  // namespace

std::shared_ptr<AudioRouteAndPermissions> audioRouteAndPermissions() { return installedServices().get(); }

void setAudioRouteAndPermissions(std::shared_ptr<AudioRouteAndPermissions> services) {
  installedServices().install(std::move(services));
}

}  // namespace doridoraz
