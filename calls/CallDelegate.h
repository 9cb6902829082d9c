#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace doridoraz {

class Call;
struct StatisticModel;

// The host's call delegate. Every member is optional: an empty one is an operation the host does not implement and
// is never sent. Each call event is sent on the main queue with the call as its first argument; only the ring-back
// tone (ringtoneWithCaller) is asked on the thread that starts the call. Calls hold the delegate weakly.
struct CallDelegate {
  // An incoming voice call reached the host (alerting).
  std::function<void(const std::shared_ptr<Call>& call)> onReceivingAudioCall;
  // An incoming video call reached the host (alerting).
  std::function<void(const std::shared_ptr<Call>& call)> onReceivingVideoCall;
  // The caller's ring-back tone and the callee's ring tone: the bytes of an encoded sound, empty for none.
  std::function<std::string(const std::shared_ptr<Call>& call)> ringtoneWithCaller;
  std::function<std::string(const std::shared_ptr<Call>& call)> ringtoneWithCallee;
  // The media are negotiated and the channel joined.
  std::function<void(const std::shared_ptr<Call>& call)> onCallConnected;
  // The callee's device rings.
  std::function<void(const std::shared_ptr<Call>& call)> onCallRinging;
  // The callee answered.
  std::function<void(const std::shared_ptr<Call>& call)> onCallAnswered;
  // The call ended, once per call, with its outcome.
  std::function<void(const std::shared_ptr<Call>& call, int64_t code, const std::string& msg)>
      onCallStopped_withCode_andMsg;
  // The audio route changed: 0 headset, 2 earpiece, 3 loudspeaker.
  std::function<void(const std::shared_ptr<Call>& call, int64_t mode)> onPlayModeChanged_withMode;
  // The peer's DTMF digits arrived, with the message's time stamp in milliseconds.
  std::function<void(const std::shared_ptr<Call>& call, const std::string& dtmf, int64_t timestamp)>
      onDtmfData_withDtmf_withTimestamp;
  // The peer of a video call switched between audio only and video.
  std::function<void(const std::shared_ptr<Call>& call, bool mode)> onMediaModeChanged_withMode;
  // Media statistics of the call.
  std::function<void(const std::shared_ptr<Call>& call, const StatisticModel& model)> onMediaStatistics_withModel;
  // A network quality level for the call: 0 good, 1 medium, 2 poor.
  std::function<void(const std::shared_ptr<Call>& call, int32_t quality)> onNetworkQuality_withQuality;
};

}  // namespace doridoraz
