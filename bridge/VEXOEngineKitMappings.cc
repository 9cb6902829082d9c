/*
 * Translates the kit's setting values into the engine's through fixed tables and range checks, and
 * holds no state beyond the constants in the anonymous namespace. Values out of range give
 * std::nullopt, the previous setting, or a default, depending on the function. Each call stands
 * alone, so the functions can be called in any order.
 */
#include "bridge/VEXOEngineKitMappings.h"

#include <array>

namespace doridoraz {

namespace {

// The position is the resolution index and the entry is the engine profile. The size of 6 is the
// only bound the lookup below checks.
constexpr std::array<int32_t, 6> kResolutionProfiles = {11, 10, 0, 3, 6, 9};
constexpr uint32_t kHighestVideoProfile = 11;
constexpr double kFoundationVersionForAudio = 1140.11;
constexpr double kFoundationVersionForVideo = 1144.17;

}  // namespace

std::optional<VexoVideoProfile> vexoKitProfileForResolution(int32_t resolution) {
  // Casting to unsigned makes negative indexes wrap to large values, so one comparison refuses
  // both ends: -1 becomes 4294967295, which is at least 6.
  if (static_cast<uint32_t>(resolution) >= kResolutionProfiles.size()) {
    return std::nullopt;
  }
  return static_cast<VexoVideoProfile>(kResolutionProfiles[static_cast<size_t>(resolution)]);
}

std::optional<VexoVideoProfile> vexoKitVideoProfile(int32_t profile) {
  // The same unsigned wrap is used here, so 12 and -1 are both refused, while 11 passes unchanged.
  if (static_cast<uint32_t>(profile) > kHighestVideoProfile) {
    return std::nullopt;
  }
  return static_cast<VexoVideoProfile>(profile);
}

int32_t vexoKitTransportProfile(int32_t requested, int32_t previous) {
  if (requested >= 0 && requested <= 2) {
    // Accepted values are stored one higher, so a request of 2 keeps 3.
    return requested + 1;
  }
  return previous;
}

int32_t vexoKitChannelProfile(int32_t requested, int32_t previous) {
  if (requested >= 0 && requested <= 2) {
    return requested;
  }
  return previous;
}

int32_t vexoKitBroadcastRole(int32_t role) {
  switch (role) {
    case 0:
      return 1;
    case 1:
      return 2;
    default:
      return 0;
  }
}

bool vexoKitLocalViewMirrored(bool backCamera, bool mirrorSwitch) { return !backCamera && !mirrorSwitch; }

ViewScale vexoKitLocalViewScale(bool mirrored, bool portrait) {
  const double scale = mirrored ? -1.0 : 1.0;
  // The sign goes on the horizontal axis in portrait and on the vertical axis in landscape:
  // mirrored portrait gives {-1, 1} and mirrored landscape gives {1, -1}.
  return portrait ? ViewScale{scale, 1.0} : ViewScale{1.0, scale};
}

bool vexoKitIsPortrait(InterfaceOrientation orientation) {
  // Unknown and upside-down orientations fall through as portrait.
  return orientation != InterfaceOrientation::kLandscapeRight && orientation != InterfaceOrientation::kLandscapeLeft;
}

std::string vexoKitOrientationValue(InterfaceOrientation orientation) {
  switch (orientation) {
    case InterfaceOrientation::kLandscapeRight:
      return "1";
    case InterfaceOrientation::kLandscapeLeft:
      return "2";
    default:
      return "0";
  }
}

std::optional<int32_t> vexoKitFlippedCaptureOrientation(int32_t orientation) {
  if (orientation == 0) {
    return 180;
  }
  if (orientation == 180) {
    return 0;
  }
  // Other angles, such as 90, give nothing, so the caller's orientation stays as it was.
  return std::nullopt;
}

bool vexoKitIsMediaGuaranteed(double foundationVersion, bool video) {
  // The comparison is inclusive: 1144.16 passes for audio but not for video.
  return foundationVersion >= (video ? kFoundationVersionForVideo : kFoundationVersionForAudio);
}

}  // namespace doridoraz
