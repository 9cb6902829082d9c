#pragma once

#include <cstdint>
#include <memory>

#include "calls/Call.h"
#include "platform/export.h"

namespace doridoraz {

class View;

// The call of a one-to-one video call between two users of the service. Inherits the fields, the state handler,
// destroy, the ring tone, the time-outs and the permission check of Call (which skip their monitor records and check
// the camera too for it); replaces start, stop and the caller's media start, and adds the camera, the audio-only
// mode, the host's render views and the video resolution. Threads as for Call; the render views are touched on the
// main queue only, as views are. The camera, mode and resolution operations, like start and stop, only log a warning
// for a call that has ended or been followed by a newer conversation.
class DORIDORAZ_EXPORT VideoCall : public Call {
 public:
  // The resolution index the engine takes when resolutionType lies outside 0 to 6.
  static constexpr int64_t kFallbackResolution = 4;

  // A new video call in state 0, registered for the application's did-enter-background notification.
  static std::shared_ptr<VideoCall> create();
  ~VideoCall() override;

  const char* className() const override { return "VideoCall"; }
  bool isVideoCall() const override { return true; }

  // The video resolution index for the engine; set by the façade from its setting.
  int64_t resolutionType() const;
  void setResolutionType(int64_t resolutionType);
  bool isCameraOpened() const;
  // The host's render views, held from bind to unbind (or the call's release). Main queue.
  std::shared_ptr<View> localRenderView() const;
  std::shared_ptr<View> remoteRenderView() const;

  // Keeps the screen on, then places the call (checks, ring-back tone, media start) or answers it.
  void start() override;
  // Cancels towards every callee, refuses (stopping the ring tone at once) or hangs up; files no record.
  void stop() override;
  void callerConnectMediaServer() override;

  void switchCamera();
  // Stops (true) or resumes sending local video and tells the server the mode ("audio" or "video").
  void disableVideoMode(bool disable);
  void openCamera();
  void closeCamera();
  // Main queue. A view made by the render view's local or remote initialiser is already bound to the engine; the
  // call only holds it. Unbinding takes the view out of its superview and drops it; nothing without one.
  void bindLocalRenderView(std::shared_ptr<View> view);
  void bindremoteRenderView(std::shared_ptr<View> view);
  void unbindLocalRenderView();
  void unbindremoteRenderView();
  // Applies resolutionType (4 outside 0 to 6) to the engine kit.
  void setVideoResolution();

 private:
  VideoCall() = default;

  std::shared_ptr<View> takeView(std::shared_ptr<View> VideoCall::*slot);

  mutable std::mutex videoMu_;
  // Guarded by videoMu_.
  int64_t resolutionType_ = 0;
  bool isCameraOpened_ = false;
  std::shared_ptr<View> localRenderView_;
  std::shared_ptr<View> remoteRenderView_;
};

}  // namespace doridoraz
