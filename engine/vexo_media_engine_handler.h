#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vexo_candidate_info.h"
#include "engine/vexo_engine_enums.h"
#include "engine/vexo_sdp_info.h"
#include "engine/vexo_statistics.h"
#include "engine/vexo_stats.h"

namespace doridoraz {

// What the media engine reports to the native engine, on the media engine's own threads, possibly while an
// engine operation runs on another thread. Implemented by the engine; not deleted through this interface.
// The declaration order is part of the interface.
class VexoMediaEngineHandler {
 public:
  virtual void onLocalSdpReady(const std::string& sdp, bool isOffer) = 0;
  virtual void onLocalCandidateReady(const std::string& mediaId, int lineIndex, const std::string& candidate) = 0;
  // result 0: success.
  virtual void onLocalSdpCandidatesReady(const VexoSdpInfo& sdp, const std::vector<VexoCandidateInfo>& candidates,
                                         int result) = 0;
  virtual void OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE state) = 0;
  virtual void onFirstLocalVideoFrame(int width, int height) = 0;
  virtual void onFirstRemoteVideoFrame(int width, int height, const std::string& userId) = 0;
  virtual void onUserPublishVideo(std::string userId, int positionX, int positionY, int positionZ, int width,
                                  int height, int bgWidth, int bgHeight, bool requestView) = 0;
  virtual void onUserUnpublishVideo(std::string userId) = 0;
  virtual void onShowBackgroundView() = 0;
  virtual void onHideBackgroundView() = 0;
  virtual void onRtcStats(const VexoStats& stats, const VexoStatistics& statistics) = 0;
  virtual void onVideoFrameCaptured(void* frame, int rotation) = 0;
  virtual void onAudioFrameProcess(bool flag, int16_t* samples, unsigned long sampleCount, int samplingFrequency,
                                   bool isStereo) = 0;
  virtual void onUseBackCamera(bool back) = 0;
  virtual void onVideoResolutionChanged(int width, int height) = 0;
  virtual void onActiveSpeakerDetected(std::vector<std::string> userIds) = 0;

 protected:
  ~VexoMediaEngineHandler() = default;
};

}  // namespace doridoraz
