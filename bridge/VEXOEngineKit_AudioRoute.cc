// The engine kit's audio route (loudspeaker or the route's normal output) and its application-state records.

#include <algorithm>

#include "bridge/VEXOEngineKit.h"
#include "bridge/VEXOEngineKitMappings.h"
#include "engine/vexo_log.h"
#include "platform/app_lifecycle.h"
#include "platform/dispatch.h"

namespace doridoraz {

namespace {

// Record name that the four lifecycle callbacks below pass to sendStateRecord, each with its own
// digit as the value.
constexpr const char* kApplicationStateRecord = "fgbg";
// Record name for orientation changes; its value comes from vexoKitOrientationValue.
constexpr const char* kOrientationRecord = "stabar";

}  // namespace

// The request is recorded before any check, so refused calls still leave a record. With headphones
// in the route it returns false and leaves both the stored wish and the chosen flag untouched.
// Otherwise the return value is only the result of the port override.
bool VEXOEngineKit::setEnableSpeakerphone(bool enabled) {
  sendApiRecord(std::string("VEXOEngineKit setEnableSpeakerphone enabled:[") + (enabled ? "1" : "0") + "]");
  // Headphones always win.
  if (isHeadPhoneEnable()) {
    vexoLog(kVlogError, "VEXOEngineKit setEnableSpeakerphone isHeadPhoneEnable");
    return false;
  }
  vexoLog(kVlogError, "VEXOEngineKit setEnableSpeakerphone enabled:[%d]", enabled ? 1 : 0);
  // Both stores happen before the override, so a refused override still keeps the new wish for the
  // OldDeviceUnavailable handler and routeAudioAfterFirstJoin to reapply. The tests show that once
  // this has run, channel profile changes no longer alter the wish.
  isSounderOpened_.store(enabled);
  hadSetSpeakerphone_.store(true);
  return switchAudioCategaryWithSpeaker(enabled);
}

bool VEXOEngineKit::isSpeakerphoneEnabled() {
  // Reports the stored wish, not the live route. It can read true while headphones or a failed
  // override keep audio off the loudspeaker.
  const bool wanted = isSounderOpened_.load();
  vexoLog(kVlogError, "VEXOEngineKit isSpeakerphoneEnabled :[%d]", wanted ? 1 : 0);
  return wanted;
}

bool VEXOEngineKit::isHeadPhoneEnable() {
  // Only the wired-headphones port counts, so a Bluetooth output or an empty route list gives
  // false.
  const std::vector<std::string> outputs = AudioSession::shared().currentRouteOutputs();
  return std::find(outputs.begin(), outputs.end(), kAudioPortHeadphones) != outputs.end();
}

// true maps to the speaker override, and false maps to no override, which lets the route's normal
// output play. isSounderOpened_ is not changed here, so the route-change handlers can call this
// without losing the wish.
bool VEXOEngineKit::switchAudioCategaryWithSpeaker(bool isSpeaker) {
  sendApiRecord(std::string("VEXOEngineKit switchAudioCategaryWithSpeaker isSpeaker:[") + (isSpeaker ? "1" : "0") +
                "] ");
  const Result result = AudioSession::shared().overrideOutputAudioPort(isSpeaker ? AudioPortOverride::kSpeaker
                                                                                 : AudioPortOverride::kNone);
  if (!result.ok()) {
    vexoLog(kVlogError, "VEXOEngineKit switchAudioCategaryWithSpeaker fail %s", result.message().c_str());
  }
  return result.ok();
}

void VEXOEngineKit::audioRouteChangeListenerCallback(const AudioRouteChangeNotification& notification) {
  // A notification without a reason is treated as unknown and falls to the ignored default case.
  switch (notification.reason.value_or(kAudioRouteChangeReasonUnknown)) {
    case kAudioRouteChangeReasonNewDeviceAvailable:
      sendApiRecord("VEXOEngineKit audioRouteChangeListenerCallback AVAudioSessionRouteChangeReasonNewDeviceAvailable");
      vexoLog(kVlogError, "AVAudioSessionRouteChangeReasonNewDeviceAvailable");
      // Audio goes to the new device.
      switchAudioCategaryWithSpeaker(false);
      break;
    case kAudioRouteChangeReasonOldDeviceUnavailable:
      sendApiRecord(
          "VEXOEngineKit audioRouteChangeListenerCallback AVAudioSessionRouteChangeReasonOldDeviceUnavailable");
      vexoLog(kVlogError, "AVAudioSessionRouteChangeReasonOldDeviceUnavailable");
      // Reapplies the wish when a device leaves. With the wish true, unplugging headphones sends
      // audio back to the loudspeaker.
      switchAudioCategaryWithSpeaker(isSounderOpened_.load());
      break;
    case kAudioRouteChangeReasonCategoryChange:
      sendApiRecord("VEXOEngineKit audioRouteChangeListenerCallback AVAudioSessionRouteChangeReasonCategoryChange");
      // Category changes are only recorded, and the route is left as it is.
      vexoLog(kVlogError, "AVAudioSessionRouteChangeReasonCategoryChange");
      break;
    default:
      break;
  }
}

// Headphones take precedence over the wish. Without them, the stored wish decides between the
// speaker override and none.
void VEXOEngineKit::routeAudioAfterFirstJoin() {
  if (isHeadPhoneEnable()) {
    switchAudioCategaryWithSpeaker(false);
  } else if (isSounderOpened_.load()) {
    vexoLog(kVlogError, "VEXOEngineKit onJoinChannelSuccess AVAudioSessionPortOverrideSpeaker");
    switchAudioCategaryWithSpeaker(true);
  } else {
    vexoLog(kVlogError, "VEXOEngineKit onJoinChannelSuccess AVAudioSessionPortOverrideNone");
    switchAudioCategaryWithSpeaker(false);
  }
}

// --- Application state.

void VEXOEngineKit::onDidBecomeActive() {
  vexoLog(kVlogError, "VEXOEngineKit onDidBecomeActive");
  sendStateRecord(kApplicationStateRecord, "1");
}

// A trip to the background and back reports 0, 3, 2 and 1 in that order, following the platform's
// resign, background, foreground and active callbacks.
void VEXOEngineKit::onWillResignActive() {
  vexoLog(kVlogError, "VEXOEngineKit onWillResignActive");
  sendStateRecord(kApplicationStateRecord, "0");
}

void VEXOEngineKit::onDidEnterBackground() {
  vexoLog(kVlogError, "VEXOEngineKit onDidEnterBackground");
  sendStateRecord(kApplicationStateRecord, "3");
}

void VEXOEngineKit::onWillEnterForeground() {
  vexoLog(kVlogError, "VEXOEngineKit onWillEnterForeground");
  sendStateRecord(kApplicationStateRecord, "2");
}

void VEXOEngineKit::onDidChangeStatusBarOrientation() {
  const InterfaceOrientation orientation = Application::shared().statusBarOrientation();
  const bool portrait = vexoKitIsPortrait(orientation);
  // Stored before the mirror update is queued, because setLocalViewMirrorOrNot runs later on the
  // main queue and must see the new orientation.
  isPortrait_.store(portrait);
  vexoLog(kVlogError, "VEXOEngineKit onDidChangeStatusBarOrientation _isPortrait %d", portrait ? 1 : 0);
  mainQueue().async([this] { setLocalViewMirrorOrNot(); });
  // Filed at once, while the mirror change still waits for the main queue.
  sendStateRecord(kOrientationRecord, vexoKitOrientationValue(orientation));
}

}  // namespace doridoraz
