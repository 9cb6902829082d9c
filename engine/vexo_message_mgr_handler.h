#pragma once

#include <string>
#include <vector>

#include "engine/vexo_candidate_info.h"
#include "engine/vexo_get_4g_phone_number_params.h"
#include "engine/vexo_sdp_info.h"

namespace doridoraz {

struct VexoTestSpeedResults;

// What the media message manager tells the engine, on the thread that delivers received messages (or the
// manager's SDP guard, which reports channel id "timeout" to onReceiveSdpCandidates). Implemented by the engine;
// not deleted through this interface. The declaration order is part of the interface.
class VexoMessageMgrHandler {
 public:
  virtual void onReceiveSdpCandidates(const std::string& channelId, const VexoSdpInfo& sdp,
                                      const std::vector<VexoCandidateInfo>& candidates) = 0;
  virtual void onReceiveSdp(const std::string& channelId, const VexoSdpInfo& sdp) = 0;
  virtual void onReceiveCandidate(const std::string& channelId, const VexoCandidateInfo& candidate) = 0;
  virtual void onPingTurnRequest(const VexoTestSpeedResults& request) = 0;
  virtual void onRestart(const std::string& channelId) = 0;
  virtual void onDisableFaceBeauty(bool disable) = 0;
  virtual void onDisableVideoPreProcess(bool disable) = 0;
  virtual void onRequest4gPhoneNumber(const VexoGet4GPhoneNumberParams& params) = 0;
  virtual void onSwitchMedia(const std::string& channelId, const std::string& userId, int type, int enable) = 0;

 protected:
  ~VexoMessageMgrHandler() = default;
};

}  // namespace doridoraz
