/*
 * A multi-party video room on top of the shared room base. Start and stop go through startRoom and
 * endRoom, keeping the screen awake until stop. startJoinChannel sets the channel profile and
 * camera resolution on the engine kit around the channel id request. Opening or closing the camera
 * mutes or unmutes the local stream and shows either the own render view or a closed-camera image
 * in its parent. Layout changes go to the server through RTCTool with the current token, and
 * sub-template views are kept by participant uuid and removed when that participant leaves. Fields
 * are guarded by mu_, and the getters return copies taken under it.
 */
#include "calls/VideoRoom.h"

#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/VideoRenderView.h"
#include "calls/conversation_constants.h"
#include "platform/app_lifecycle.h"
#include "platform/concurrent_queue.h"
#include "platform/dispatch.h"
#include "platform/image_view.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

// The camera resolution used for a type outside 0 to 6.
constexpr int32_t kDefaultResolution = 4;
constexpr int64_t kLastResolutionType = 6;

// Keeps the screen on (or lets it sleep) now when on the main queue, else as soon as the main queue runs.
void setIdleTimerDisabled(bool disabled) {
  // The idle timer is only touched on the main queue. From another thread the change is posted and
  // may not have taken effect when this returns.
  if (isMainThread()) {
    Application::shared().setIdleTimerDisabled(disabled);
  } else {
    mainQueue().async([disabled] { Application::shared().setIdleTimerDisabled(disabled); });
  }
}

}  // namespace

// Returns a shared owner, which stop() and the delegate sends need for shared_from_this().
std::shared_ptr<VideoRoom> VideoRoom::create() { return std::shared_ptr<VideoRoom>(new VideoRoom()); }

VideoRoom::~VideoRoom() { nvLog(kLogDebug, "VideoRoom dealloc"); }

const Room::Kind& VideoRoom::kind() const {
  // One descriptor, built once and shared by every VideoRoom.
  static constexpr Kind kVideoRoom = {
      "VideoRoom",
      "roomid为空，无法加入多方视频聊天室！",
      kStartQueueLabel,
      "VideoRoom开始加入频道",
      {"VideoRoom，new了一个新对象", "VideoRoom，正在连接信令", "VideoRoom，正在媒体协商", "VideoRoom，聊天中！",
       "VideoRoom，多方视频通话销毁"},
      true,
  };
  return kVideoRoom;
}

std::shared_ptr<VideoRoomDelegate> VideoRoom::delegate() const {
  // The cast relies on the stored delegate being a VideoRoomDelegate, as setDelegate stores it.
  return std::static_pointer_cast<VideoRoomDelegate>(roomDelegate());
}

void VideoRoom::setDelegate(const std::shared_ptr<VideoRoomDelegate>& delegate) { setRoomDelegate(delegate); }

// --- Life.

void VideoRoom::start() {
  // The screen stays on from the start, also when the room then fails for an empty room id.
  startRoom([] { setIdleTimerDisabled(true); });
}

void VideoRoom::stop() {
  // When refusesStaleStop says so, the screen setting and endRoom are both skipped.
  if (refusesStaleStop()) {
    return;
  }
  // The screen may sleep again right away, before endRoom has run.
  setIdleTimerDisabled(false);
  auto stopQueue = createConcurrentQueue(kStopQueueLabel);
  // The lambda keeps the room alive until endRoom has finished on the new queue, even if every
  // other owner lets go.
  stopQueue->async([self = std::static_pointer_cast<VideoRoom>(shared_from_this())] {
    self->endRoom(kCodeLeft, kTextLeft);
  });
}

void VideoRoom::startJoinChannel() {
  if (!beginJoinChannel()) {
    return;
  }
  if (VEXOEngineKit* kit = engineKit()) {
    // The profile is set before the channel id is requested and the resolution after it; with no
    // kit the request is still made.
    kit->setChannelProfile_isVideoCall_isAudioCall(kRoomChannelProfile, true, true);
  }
  requestChannelIdFromServer();
  const int64_t type = resolutionType();
  // Types 0 to 6 pass through; any other, such as 9 or -1, becomes 4.
  const int32_t resolution = type >= 0 && type <= kLastResolutionType ? static_cast<int32_t>(type) : kDefaultResolution;
  if (VEXOEngineKit* kit = engineKit()) {
    kit->setVideoResolution_isSwap(resolution, false);
  }
}

void VideoRoom::handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(
    int64_t code, const std::string& message, const std::optional<Participant>& /*participant*/) {
  // The participant is not used; code and message go to the base's state handling.
  handleRoomState(code, message);
}

void VideoRoom::onConnected() {
  std::lock_guard<std::mutex> lock(mu_);
  // Set on connect and cleared on teardown, both under mu_; isChating reads it.
  isChating_ = true;
}

void VideoRoom::onTearDown() {
  std::lock_guard<std::mutex> lock(mu_);
  isChating_ = false;
}

void VideoRoom::sendRoomConnected() {
  auto delegate = this->delegate();
  // Only sent when there is a delegate and it has set this callback.
  if (delegate && delegate->onRoomConnected) {
    delegate->onRoomConnected(std::static_pointer_cast<VideoRoom>(shared_from_this()));
  }
}

void VideoRoom::sendRoomStopped(int64_t code, const std::string& message) {
  auto delegate = this->delegate();
  if (delegate && delegate->onVideoStoppped_withCode_andMsg) {
    delegate->onVideoStoppped_withCode_andMsg(std::static_pointer_cast<VideoRoom>(shared_from_this()), code, message);
  }
}

// --- Camera and media.

void VideoRoom::switchCamera() {
  // Refused when stale, like the other actions below, before the kit is touched.
  if (refusedAsStale("switchCamera()")) {
    return;
  }
  if (VEXOEngineKit* kit = engineKit()) {
    kit->switchCamera();
  }
}

void VideoRoom::disableVideoMode(bool disable) {
  if (refusedAsStale("disableVideoMode()")) {
    return;
  }
  if (VEXOEngineKit* kit = engineKit()) {
    // Disabling video mutes both directions together; enabling unmutes both.
    kit->muteLocalVideoStream(disable);
    kit->muteRemoteVideoStream(disable);
  }
}

void VideoRoom::setCameraOpened(bool opened) {
  // Mute is the inverse of opened: opening the camera unmutes the local stream.
  if (VEXOEngineKit* kit = engineKit()) {
    kit->muteLocalVideoStream(!opened);
  }
  {
    // The lock is released before updateCameraAction, which takes mu_ again through
    // myselfRenderView and isCameraOpened. Holding it would block on the non-recursive std::mutex.
    std::lock_guard<std::mutex> lock(mu_);
    isCameraOpened_ = opened;
  }
  updateCameraAction();
}

void VideoRoom::openCamera() {
  if (!refusedAsStale("openCamera()")) {
    setCameraOpened(true);
  }
}

void VideoRoom::closeCamera() {
  if (!refusedAsStale("closeCamera()")) {
    setCameraOpened(false);
  }
}

void VideoRoom::updateCameraAction() {
  const std::shared_ptr<VideoRenderView> own = myselfRenderView();
  // Without an own view the flag stays stored but nothing on screen changes.
  if (!own) {
    return;
  }
  const bool opened = isCameraOpened();
  own->setHidden(!opened);
  // The own view and the placeholder are opposites: an open camera shows the view and hides the
  // placeholder.
  setClosedCameraPlaceholderHidden(own->superview(), opened);
}

void VideoRoom::setClosedCameraPlaceholderHidden(const std::shared_ptr<View>& parent, bool hidden) {
  // Without a parent there is nowhere to show it.
  if (!parent) {
    return;
  }
  // The host chooses tags: computed without overflow (the largest wraps to the smallest).
  const auto placeholderTag = static_cast<int64_t>(static_cast<uint64_t>(parent->tag()) + 1);
  // Found by tag (a parent tag 7 gives 8). An existing placeholder only has its visibility changed
  // and keeps the frame it got when created.
  if (std::shared_ptr<View> placeholder = parent->viewWithTag(placeholderTag)) {
    placeholder->setHidden(hidden);
    return;
  }
  auto placeholder = std::make_shared<ImageView>(kClosedCameraImageName);
  placeholder->setContentMode(ViewContentMode::kScaleAspectFit);
  placeholder->setBackgroundColor(Color::black());
  placeholder->setTag(placeholderTag);
  // Sized to the parent's bounds only when created; later changes to the parent's size do not
  // resize it.
  placeholder->setFrame(parent->bounds());
  placeholder->setHidden(hidden);
  parent->addSubview(std::move(placeholder));
}

// --- Layout.

void VideoRoom::updateMcuTemplateWithId(const std::optional<std::string>& templateId) {
  if (refusedAsStale("updateMcuTemplateWithId()")) {
    return;
  }
  // One token is taken and used for both the request and the send.
  auto token = currentToken();
  sendToServer(RTCTool::shareInstance().updateMcuTemplateWithParameter_withTemplateId(token.get(), templateId), token);
}

void VideoRoom::updateMainParticipantsWithUuids(const Json::Value& uuids) {
  if (refusedAsStale("updateMainParticipantsWithUuids()")) {
    return;
  }
  auto token = currentToken();
  sendToServer(RTCTool::shareInstance().updateMainParticipantsWithParameter_withUuids(token.get(), uuids), token);
}

void VideoRoom::addSubTemplateView_withParticipant(const std::shared_ptr<View>& view,
                                                   const std::optional<Participant>& participant) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!subTemplateViews_) {
    // The map is created on the first call even when nothing is added, so getSubTemplateViews then
    // returns an empty map instead of none.
    subTemplateViews_.emplace();
  }
  // A missing view or participant or an empty uuid is ignored. A repeated uuid replaces the
  // earlier view without removing it from its superview.
  if (view && participant && !participant->uuid.empty()) {
    (*subTemplateViews_)[participant->uuid] = view;
  }
}

std::optional<std::map<std::string, std::shared_ptr<View>>> VideoRoom::getSubTemplateViews() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subTemplateViews_;
}

void VideoRoom::onParticipantLeft(const std::string& uuid) {
  std::shared_ptr<View> view;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!subTemplateViews_) {
      return;
    }
    auto it = subTemplateViews_->find(uuid);
    if (it == subTemplateViews_->end()) {
      return;
    }
    // The entry is taken out under mu_, and the view is removed from its superview after the lock
    // is released. An unknown uuid or no map leaves everything as is.
    view = std::move(it->second);
    subTemplateViews_->erase(it);
  }
  view->removeFromSuperview();
}

// --- Properties.

std::optional<Participant> VideoRoom::participant() const {
  // Like each getter below, returns a copy taken under mu_, a snapshot that later setters do not
  // change.
  std::lock_guard<std::mutex> lock(mu_);
  return participant_;
}

void VideoRoom::setParticipant(std::optional<Participant> participant) {
  std::lock_guard<std::mutex> lock(mu_);
  participant_ = std::move(participant);
}

std::shared_ptr<CaptureSession> VideoRoom::captureSession() const {
  std::lock_guard<std::mutex> lock(mu_);
  return captureSession_;
}

std::shared_ptr<CaptureDeviceInput> VideoRoom::backCameraInput() const {
  std::lock_guard<std::mutex> lock(mu_);
  return backCameraInput_;
}

std::shared_ptr<CaptureDeviceInput> VideoRoom::frontCameraInput() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frontCameraInput_;
}

std::shared_ptr<CaptureVideoPreviewLayer> VideoRoom::prevLayer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prevLayer_;
}

bool VideoRoom::isCameraFront() const {
  std::lock_guard<std::mutex> lock(mu_);
  return isCameraFront_;
}

bool VideoRoom::isCameraOpened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return isCameraOpened_;
}

bool VideoRoom::isChating() const {
  std::lock_guard<std::mutex> lock(mu_);
  return isChating_;
}

int64_t VideoRoom::videoPlayMode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return videoPlayMode_;
}

void VideoRoom::setVideoPlayMode(int64_t mode) {
  std::lock_guard<std::mutex> lock(mu_);
  videoPlayMode_ = mode;
}

int64_t VideoRoom::resolutionType() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resolutionType_;
}

// In this file the type is read only by startJoinChannel, so a change applies at the next join.
void VideoRoom::setResolutionType(int64_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  resolutionType_ = type;
}

Json::Value VideoRoom::allVideoTrackArray() const {
  std::lock_guard<std::mutex> lock(mu_);
  return allVideoTrackArray_;
}

void VideoRoom::setAllVideoTrackArray(Json::Value tracks) {
  std::lock_guard<std::mutex> lock(mu_);
  allVideoTrackArray_ = std::move(tracks);
}

Json::Value VideoRoom::unBindvideoTrackArray() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unBindvideoTrackArray_;
}

void VideoRoom::setUnBindvideoTrackArray(Json::Value tracks) {
  std::lock_guard<std::mutex> lock(mu_);
  unBindvideoTrackArray_ = std::move(tracks);
}

std::shared_ptr<VideoRenderView> VideoRoom::bgVideoRenderView() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bgVideoRenderView_;
}

void VideoRoom::setBgVideoRenderView(std::shared_ptr<VideoRenderView> view) {
  std::lock_guard<std::mutex> lock(mu_);
  // Set by the background factory of VideoRenderView for the current room.
  bgVideoRenderView_ = std::move(view);
}

std::shared_ptr<VideoRenderView> VideoRoom::myselfRenderView() const {
  std::lock_guard<std::mutex> lock(mu_);
  return myselfRenderView_;
}

void VideoRoom::setMyselfRenderView(std::shared_ptr<VideoRenderView> view) {
  std::lock_guard<std::mutex> lock(mu_);
  // Set by the local factory in a video room and read by updateCameraAction.
  myselfRenderView_ = std::move(view);
}

double VideoRoom::resolutionWitdh() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resolutionWitdh_;
}

void VideoRoom::setResolutionWitdh(double width) {
  std::lock_guard<std::mutex> lock(mu_);
  // Read with the height by VideoRenderView's fitting; when both are 0 its views fill the frame
  // with no bars.
  resolutionWitdh_ = width;
}

double VideoRoom::resolutionHeight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resolutionHeight_;
}

void VideoRoom::setResolutionHeight(double height) {
  std::lock_guard<std::mutex> lock(mu_);
  resolutionHeight_ = height;
}

}  // namespace doridoraz
