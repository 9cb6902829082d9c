/*
 * Builds the render views the host places on screen, reading the current conversation from the
 * host once per factory call. Each factory picks its inner engine view by chat type and sizes it:
 * fitted into the frame with bars for a video room, or filling the frame for a video call. When
 * there is a kit, it gets the display size and the view. The inner view is added as a subview, and
 * in a video room the result is registered with the room. setFrame then keeps the own and remote
 * inner views filling the carrier.
 */
#include "calls/VideoRenderView.h"

#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/ConversationHost.h"
#include "calls/VideoRoom.h"
#include "calls/render_geometry.h"
#include "platform/platform_log.h"

namespace doridoraz {

namespace {

constexpr int64_t kVideoCall = 2;
constexpr int64_t kVideoRoom = 3;
// The media engine's fitting numbers: a video room's own picture, and the views of a video call.
constexpr int32_t kContentModeExtern = 1;
constexpr int32_t kRoomMode = 1;
constexpr int32_t kCallMode = 2;

// One snapshot of the host, so each factory decides on a single chat type, kit and room. Without a
// host the kit stays null, chatType stays -1 (matching neither call nor room) and there is no
// room.
struct Current {
  VEXOEngineKit* kit = nullptr;
  int64_t chatType = -1;
  std::shared_ptr<VideoRoom> videoRoom;
};

Current current() {
  Current now;
  if (auto host = conversationHost()) {
    now.kit = host->vexoEngineKit();
    now.chatType = host->chatType();
    now.videoRoom = host->videoRoom();
  }
  return now;
}

// The mixed picture of room fitted into frame (filling it when there is no room or no size yet).
FittedVideo fitRoomVideo(Rect frame, const std::shared_ptr<VideoRoom>& room) {
  // Width and height are read through two separate locked getters. A 0 by 0 room gives an empty
  // size, which the test shows fills the frame with no bars.
  const Size video = room ? Size{room->resolutionWitdh(), room->resolutionHeight()} : Size{};
  return fitVideoIntoFrame(frame.size, video);
}

// An inner view of a video call: filling the view, cut off at its bounds.
std::shared_ptr<RTCEAGLVideoView> makeCallInnerView(Rect frame) {
  // The inner view is placed at the carrier's origin in the carrier's own coordinates, so the
  // carrier's position never shifts it; setFrame later resizes it the same way.
  auto inner = std::make_shared<RTCEAGLVideoView>(makeRect(0.0, 0.0, frame.width(), frame.height()));
  inner->setContentModeExtern_mode(kContentModeExtern, kCallMode);
  inner->setClipsToBounds(true);
  return inner;
}

}  // namespace

VideoRenderView::~VideoRenderView() { platformLog("VideoRenderView dealloc"); }

std::shared_ptr<VideoRenderView> VideoRenderView::initBackgroundRenderViewWithFrame(Rect frame) {
  auto view = std::make_shared<VideoRenderView>(frame);
  view->setBackgroundColor(Color::black());
  const Current now = current();
  // In the test, a 1280 by 720 frame over a 368 by 640 room gives a 414 by 720 picture with
  // 433-point bars left and right. The bars are stored only here.
  const FittedVideo fitted = fitRoomVideo(frame, now.videoRoom);
  view->blackBgLeftX_ = fitted.blackBgLeftX;
  view->blackBgTopY_ = fitted.blackBgTopY;
  view->bgRtcVideoView_ = std::make_shared<RTCEAGLVideoView>(fitted.picture);
  if (now.kit != nullptr) {
    // The display size goes to the kit before the background view. Without a kit the view is still
    // built and registered.
    now.kit->setDisplayPixel_heigth(fitted.displayWidth, fitted.displayHeight);
    now.kit->setBackgroundView(view->bgRtcVideoView_);
  }
  view->addSubview(view->bgRtcVideoView_);
  if (now.videoRoom) {
    now.videoRoom->setBgVideoRenderView(view);
  }
  return view;
}

std::shared_ptr<VideoRenderView> VideoRenderView::initLocalRenderViewWithFrame(Rect frame) {
  auto view = std::make_shared<VideoRenderView>(frame);
  const Current now = current();
  if (now.chatType == kVideoRoom) {
    const FittedVideo fitted = fitRoomVideo(frame, now.videoRoom);
    view->rtcLocalVideoView_ = std::make_shared<RTCEAGLVideoView>(fitted.picture);
    view->rtcLocalVideoView_->setContentModeExtern_mode(kContentModeExtern, kRoomMode);
    if (now.kit != nullptr) {
      // The preview moves to the new view: stopped first, started again on it.
      now.kit->setDisplayPixel_heigth(fitted.displayWidth, fitted.displayHeight);
      now.kit->stopPreview();
      now.kit->setLocalView(view->rtcLocalVideoView_);
      now.kit->startPreview();
    }
    view->addSubview(view->rtcLocalVideoView_);
    if (now.videoRoom) {
      now.videoRoom->setMyselfRenderView(view);
    }
  } else if (now.chatType == kVideoCall) {
    view->rtcLocalVideoView_ = makeCallInnerView(frame);
    if (now.kit != nullptr) {
      // The size is clamped to int32; the test expects 120.7 by 160.2 to give 120,160. Unlike the
      // room branch, no stopPreview is sent first.
      now.kit->setDisplayPixel_heigth(clampedInt32(frame.width()), clampedInt32(frame.height()));
      now.kit->setLocalView(view->rtcLocalVideoView_);
      now.kit->startPreview();
    }
    view->addSubview(view->rtcLocalVideoView_);
  }
  return view;
}

std::shared_ptr<VideoRenderView> VideoRenderView::initRemoteRenderViewWithFrame(Rect frame) {
  auto view = std::make_shared<VideoRenderView>(frame);
  const Current now = current();
  // Only a video call gets a remote inner view; in a video room the carrier stays empty and the
  // engine is not called.
  if (now.chatType != kVideoCall) {
    return view;
  }
  view->rtcRemoteVideoView_ = makeCallInnerView(frame);
  if (now.kit != nullptr) {
    now.kit->setDisplayPixel_heigth(clampedInt32(frame.width()), clampedInt32(frame.height()));
    now.kit->setRemoteView(view->rtcRemoteVideoView_);
  }
  view->addSubview(view->rtcRemoteVideoView_);
  return view;
}

std::shared_ptr<VideoRenderView> VideoRenderView::initSubTemplateRenderViewWithView_withParticipant(
    const std::shared_ptr<View>& view, const std::optional<Participant>& participant) {
  auto carrier = std::make_shared<VideoRenderView>(view ? view->frame() : Rect{});
  if (view) {
    // The carrier has taken view's old frame, and view moves to the carrier's origin keeping its
    // size, so the carrier now holds its old position.
    view->setFrame(Rect{{0.0, 0.0}, view->frame().size});
    carrier->addSubview(view);
    carrier->topSubTemplateView_ = view;
    carrier->participant_ = participant;
  }
  return carrier;
}

// Only the own and remote inner views follow the new size; bgRtcVideoView_ and the stored bars
// keep the layout fitted at creation.
void VideoRenderView::setFrame(Rect frame) {
  View::setFrame(frame);
  const Rect filling = makeRect(0.0, 0.0, frame.width(), frame.height());
  if (rtcLocalVideoView_) {
    rtcLocalVideoView_->setFrame(filling);
  }
  if (rtcRemoteVideoView_) {
    rtcRemoteVideoView_->setFrame(filling);
  }
}

}  // namespace doridoraz
