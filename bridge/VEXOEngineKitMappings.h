#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/vexo_engine_enums.h"
#include "platform/app_lifecycle.h"
#include "platform/video_view.h"

namespace doridoraz {

// The engine kit's fixed tables and rules, apart from the kit so that each can be read and checked on its own.
// Pure functions; any thread.

// A switch as the kit's log lines write it: "1" or "0".
inline std::string vexoKitFlagText(bool flag) { return flag ? "1" : "0"; }

// The engine's video profile for a resolution index of setVideoResolution: 0 → 11, 1 → 10, 2 → 0, 3 → 3, 4 → 6,
// 5 → 9; absent for any other index.
std::optional<VexoVideoProfile> vexoKitProfileForResolution(int32_t resolution);
// The engine's video profile for a profile index of setVideoProfile: the index itself from 0 to 11; absent above
// (negative indexes count as above, as unsigned numbers do).
std::optional<VexoVideoProfile> vexoKitVideoProfile(int32_t profile);
// The transport profile the kit keeps after setTransportProfile(requested): 0 → 1, 1 → 2, 2 → 3; any other value
// keeps previous.
int32_t vexoKitTransportProfile(int32_t requested, int32_t previous);
// The channel profile the kit keeps after setChannelProfile(requested): 0, 1 and 2 as they are; any other value
// keeps previous.
int32_t vexoKitChannelProfile(int32_t requested, int32_t previous);
// The engine's broadcast role for the kit's: 0 → 1, 1 → 2, any other → 0.
int32_t vexoKitBroadcastRole(int32_t role);

// Whether the local picture is shown mirrored: only for the front camera with the mirror switch off (the picture
// of a front camera is mirrored unless the host asks for it as the camera sees it).
bool vexoKitLocalViewMirrored(bool backCamera, bool mirrorSwitch);
// The transform of a local view: mirrored flips it horizontally in portrait and vertically in landscape.
ViewScale vexoKitLocalViewScale(bool mirrored, bool portrait);
// Whether an interface in orientation counts as portrait: every orientation but the two landscape ones.
bool vexoKitIsPortrait(InterfaceOrientation orientation);
// The value of the orientation record: "1" for landscape right (3), "2" for landscape left (4), "0" otherwise.
std::string vexoKitOrientationValue(InterfaceOrientation orientation);
// The capture orientation after the engine switched cameras: 0 ↔ 180; absent (no change) for any other.
std::optional<int32_t> vexoKitFlippedCaptureOrientation(int32_t orientation);

// isMediaGuaranteed: true when the platform's foundation version is at least 1144.17 for video (flag set), at
// least 1140.11 otherwise.
bool vexoKitIsMediaGuaranteed(double foundationVersion, bool video);

}  // namespace doridoraz
