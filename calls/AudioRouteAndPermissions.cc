#include "calls/AudioRouteAndPermissions.h"

#include <utility>

#include "platform/installed_seam.h"

namespace doridoraz {

namespace {

InstalledSeam<AudioRouteAndPermissions>& installedServices() {
  static auto* const seam =
      new InstalledSeam<AudioRouteAndPermissions>([] { return std::shared_ptr<AudioRouteAndPermissions>(); });
  return *seam;
}

}  // namespace

std::shared_ptr<AudioRouteAndPermissions> audioRouteAndPermissions() { return installedServices().get(); }

void setAudioRouteAndPermissions(std::shared_ptr<AudioRouteAndPermissions> services) {
  installedServices().install(std::move(services));
}

}  // namespace doridoraz
