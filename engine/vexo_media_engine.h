#pragma once

#include <string>
#include <vector>

#include "engine/vexo_candidate_info.h"
#include "engine/vexo_sdp_info.h"

namespace doridoraz {

class VexoMediaEngineHandler;
struct VexoPeerConnectionConfig;

// The log sink the media engine writes to: level 0 to 3 and one line of text.
using VexoMediaEngineLogCallback = void (*)(int level, const char* text);

// The media engine: capture, coding, ICE and transport, rendering. It lives outside the library (a loadable
// module); the native engine gets one object per call from the media engine creator, drives it through these
// operations and ends it with release(). It reports through the registered VexoMediaEngineHandler on its own
// threads. The declaration order is part of the interface.
class VexoMediaEngine {
 public:
  // Deletes the object.
  virtual void release() = 0;
  virtual void registerHandler(VexoMediaEngineHandler* handler) = 0;
  // Stops all media.
  virtual void deinit() = 0;
  // 0: ready.
  virtual int init() = 0;
  // profile: 0 chat, 1 live, 2 conference.
  virtual void setChannelProfile(int profile, bool video, bool audio) = 0;
  // 1, 2 or 3.
  virtual void setTransportProfile(int profile) = 0;
  virtual void setAudioOutputVolume(double volume) = 0;
  virtual void setVideoProfile(int width, int height, int fps) = 0;
  // True when the peer connection was created.
  virtual bool createPeerConnection(const VexoPeerConnectionConfig& config) = 0;
  virtual void closePeerConnection() = 0;
  // The local SDP and candidates follow through the handler.
  virtual void startPeerConnection() = 0;
  virtual void setRemoteSdpCandidates(const VexoSdpInfo& sdp, const std::vector<VexoCandidateInfo>& candidates) = 0;
  virtual void setRemoteSdp(const VexoSdpInfo& sdp) = 0;
  virtual void addRemoteCandidate(const VexoCandidateInfo& candidate) = 0;
  virtual void setDisplayPixel(int width, int height) = 0;
  virtual void setBackgroundView(void* view, const std::string& localUserId) = 0;
  virtual void setLocalView(void* view) = 0;
  virtual void setRemoteView(void* view, const std::string& userId) = 0;
  virtual void startPreview() = 0;
  virtual void stopPreview() = 0;
  // True when done.
  virtual bool muteLocalAudioStream(bool mute) = 0;
  virtual void muteRemoteAudioStream(bool mute) = 0;
  virtual void muteLocalVideoStream(bool mute) = 0;
  virtual void muteRemoteVideoStream(bool mute) = 0;
  virtual void switchCamera() = 0;
  // True when done.
  virtual bool setTorch(bool on) = 0;
  virtual void swapScreen() = 0;
  virtual void setCaptureVideoOrientation(int orientation) = 0;
  virtual void setFrontCameraMirror(bool mirror) = 0;
  virtual void setEnableSpeakerphone(bool on) = 0;
  virtual bool isSpeakerphoneEnabled() = 0;
  virtual void sendVideoFrame(void* frame, int rotation) = 0;
  virtual void registerLogCallback(VexoMediaEngineLogCallback callback) = 0;
  // The local audio level.
  virtual int getAudioLevel() = 0;
  virtual int setVideoBitrate(int startBitrate, int minBitrate, int maxBitrate) = 0;

 protected:
  // Only release() deletes the object.
  virtual ~VexoMediaEngine() = default;
};

// The log sink the engine hands to each media engine: levels 0, 1, 2 and 3 become engine log lines at 10000,
// 20000, 30000 and 40000; other levels are dropped. Any thread.
void vexoMediaEngineLogCallback(int level, const char* text);

}  // namespace doridoraz
