#pragma once

#include <memory>
#include <optional>

#include "platform/export.h"
#include "platform/geometry.h"
#include "platform/rtc_eagl_video_view.h"
#include "platform/view.h"
#include "signaling/Participant.h"

namespace doridoraz {

// The host's sink for a render view; it has no events. Held weakly.
struct VideoRenderViewDelegate {};

// The view in which the host shows video: a plain view that hosts one of the media engine's render views and hands
// it to the engine kit, or carries one view of the host's own. Four factories make the four kinds: the background
// view of the current video room (the mixed picture fitted between black bars), the own camera view (video room or
// video call), the remote view of a video call, and a sub-template view over one member's window. Which kind of
// conversation is current is the service core's chatType (2 video call, 3 video room).
//
// Made with the factories (shared; a view owns its subviews). Main queue only, like every view; no lock.
class DORIDORAZ_EXPORT VideoRenderView : public View {
 public:
  // A plain view (no inner view).
  explicit VideoRenderView(Rect frame) : View(frame) {}
  ~VideoRenderView() override;

  // A black view with the mixed picture fitted into it: the engine kit gets the display size and the inner view,
  // and the view becomes the current video room's bgVideoRenderView.
  static std::shared_ptr<VideoRenderView> initBackgroundRenderViewWithFrame(Rect frame);
  // The own camera view. In a video room the inner view takes the fitted picture and the engine kit's preview is
  // restarted on it (display size, stop preview, local view, start preview); the view becomes the room's
  // myselfRenderView. In a video call the inner view fills the view (display size, local view, start preview).
  // In any other conversation a plain view.
  static std::shared_ptr<VideoRenderView> initLocalRenderViewWithFrame(Rect frame);
  // The remote view of a video call, filling the view (display size, remote view); a plain view otherwise.
  static std::shared_ptr<VideoRenderView> initRemoteRenderViewWithFrame(Rect frame);
  // A view with view's frame carrying view at its origin, for participant; without a view an empty zero-sized
  // view that keeps no participant.
  static std::shared_ptr<VideoRenderView> initSubTemplateRenderViewWithView_withParticipant(
      const std::shared_ptr<View>& view, const std::optional<Participant>& participant);

  // The platform's frame change; the inner own and remote views then fill the new size. The mixed picture and its
  // bars stay as they were.
  void setFrame(Rect frame) override;

  const std::shared_ptr<RTCEAGLVideoView>& rtcLocalVideoView() const { return rtcLocalVideoView_; }
  const std::shared_ptr<RTCEAGLVideoView>& rtcRemoteVideoView() const { return rtcRemoteVideoView_; }
  const std::shared_ptr<RTCEAGLVideoView>& bgRtcVideoView() const { return bgRtcVideoView_; }
  const std::shared_ptr<View>& topSubTemplateView() const { return topSubTemplateView_; }
  const std::optional<Participant>& participant() const { return participant_; }
  void setParticipant(std::optional<Participant> participant) { participant_ = std::move(participant); }
  // The black bars around the fitted mixed picture of a background view, in points.
  double blackBgLeftX() const { return blackBgLeftX_; }
  double blackBgTopY() const { return blackBgTopY_; }
  // Held for the host; nothing uses them.
  bool isBind() const { return isBind_; }
  void setIsBind(bool isBind) { isBind_ = isBind; }
  double scale() const { return scale_; }
  void setScale(double scale) { scale_ = scale; }
  std::shared_ptr<VideoRenderViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<VideoRenderViewDelegate>& delegate) { delegate_ = delegate; }

 private:
  std::shared_ptr<RTCEAGLVideoView> rtcLocalVideoView_;
  std::shared_ptr<RTCEAGLVideoView> rtcRemoteVideoView_;
  std::shared_ptr<RTCEAGLVideoView> bgRtcVideoView_;
  std::shared_ptr<View> topSubTemplateView_;
  bool isBind_ = false;
  double blackBgLeftX_ = 0.0;
  double blackBgTopY_ = 0.0;
  std::weak_ptr<VideoRenderViewDelegate> delegate_;
  std::optional<Participant> participant_;
  double scale_ = 0.0;
};

}  // namespace doridoraz
