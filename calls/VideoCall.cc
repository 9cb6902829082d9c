/*
 * Places, answers, cancels and ends a one-to-one video call on top of Call, and drives the engine
 * kit's camera, video mode and resolution. start copies the call's fields once, passes admitStart
 * and keeps the screen on. It then either answers on the global queue (media engine init, video
 * channel profile, resolution, accept) or, for an outgoing call, checks the callees and
 * self-calling before the ring-back tone and the caller media start. callerConnectMediaServer
 * later sets the profile and resolution, creates the channel and connects to it. videoMu_ guards
 * the resolution, the camera flag and both render views; the shown methods never hold it across an
 * engine-kit call.
 */
#include "calls/VideoCall.h"

#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/ConversationHost.h"
#include "calls/conversation_constants.h"
#include "platform/app_lifecycle.h"
#include "platform/dispatch.h"
#include "platform/view.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

constexpr int64_t kHighestResolution = 6;

}  // namespace

// The constructor is private, so every VideoCall is owned by a shared_ptr, which the
// shared_from_this in start requires; didCreate runs only once that ownership exists.
std::shared_ptr<VideoCall> VideoCall::create() {
  std::shared_ptr<VideoCall> call(new VideoCall());
  call->didCreate();
  return call;
}

VideoCall::~VideoCall() { nvLog(kLogInfo, "VideoCall dealloc()"); }

// Each accessor takes videoMu_, so the resolution read on the global queue by the answer task
// cannot race a setter on another thread.
int64_t VideoCall::resolutionType() const {
  std::lock_guard<std::mutex> lock(videoMu_);
  return resolutionType_;
}

void VideoCall::setResolutionType(int64_t resolutionType) {
  std::lock_guard<std::mutex> lock(videoMu_);
  resolutionType_ = resolutionType;
}

bool VideoCall::isCameraOpened() const {
  std::lock_guard<std::mutex> lock(videoMu_);
  return isCameraOpened_;
}

std::shared_ptr<View> VideoCall::localRenderView() const {
  std::lock_guard<std::mutex> lock(videoMu_);
  return localRenderView_;
}

std::shared_ptr<View> VideoCall::remoteRenderView() const {
  std::lock_guard<std::mutex> lock(videoMu_);
  return remoteRenderView_;
}

// --- Start and stop.

void VideoCall::start() {
  // One snapshot of the fields, so every branch below decides on the same values even if another
  // thread changes the call meanwhile.
  const Fields fields = this->fields();
  // A second start is refused here and only logged, as is a stale call, so the screen is not kept
  // on for either.
  if (!admitStart(fields.isReceived)) {
    return;
  }
  // The screen stays on for the call; the engine kit lets it sleep again when it is torn down.
  if (isMainThread()) {
    Application::shared().setIdleTimerDisabled(true);
  } else {
    mainQueue().async([] { Application::shared().setIdleTimerDisabled(true); });
  }
  if (fields.isReceived) {
    // The incoming ring tone stops before the answer is queued.
    stopPlay();
    // self keeps the call alive until the queued answer has run, and fields is captured by value,
    // so the answer uses the snapshot taken at start.
    globalQueue().async([self = std::static_pointer_cast<VideoCall>(shared_from_this()), fields] {
      initMediaEngine();
      if (VEXOEngineKit* kit = engineKit()) {
        (void)kit->setChannelProfile_isVideoCall_isAudioCall(1, true, true);
      }
      // The resolution comes after the channel profile and before the answer: the engine sees
      // initMediaEngine, setChannelProfile, setVideoProfile, then answer.
      self->setVideoResolution();
      self->answerEngine(fields, kCallAnswerAccept);
    });
    return;
  }
  // Neither check files a record for a video call.
  if (fields.calleeParticipants.empty()) {
    destroyCallWithErrorCode_errorMessage(kCallNoCalleeCode, kCallNoInternetCallee);
    return;
  }
  if (isCallingSelf(fields)) {
    destroyCallWithErrorCode_errorMessage(kCallCallingSelfCode, kCallCallingSelf);
    return;
  }
  playRingBackTone();
  startCallerMedia();
}

void VideoCall::callerConnectMediaServer() {
  // A stale call only logs a warning naming this method; the engine is not touched.
  if (refusedAsStale("callerConnectMediaServer()")) {
    return;
  }
  nvLog(kLogInfo, "VideoCall开始建立通话");
  VEXOEngineKit* kit = engineKit();
  if (kit != nullptr) {
    (void)kit->setChannelProfile_isVideoCall_isAudioCall(1, true, true);
  }
  // The order here gives the engine setChannelProfile, then setVideoProfile, then createChannel.
  setVideoResolution();
  // None when the engine kit cannot make a channel; it is kept and passed on as none.
  const std::optional<std::string> channel = kit != nullptr ? kit->createNewChannel(kBizId) : std::nullopt;
  setChannelId(channel);
  connectToChannel(channel);
}

void VideoCall::stop() {
  // A call followed by a newer conversation is only logged here; a merely ended one goes on to the
  // destroy branch below.
  if (refusesStaleStop()) {
    return;
  }
  nvLog(kLogInfo, "VideoCall通话，stop()");
  const Fields fields = this->fields();
  const auto conversations = host();
  // Whatever state a late event left behind, an ended call cancels and refuses nothing towards the engine: its
  // destroy changes nothing.
  const bool ended = isCallDestroyed();
  // Cancelling needs an outgoing call at most ringing whose host has placed a call; for example,
  // two ringing callees give two cancellations and end in cancelling, while without the host's
  // action the same call hangs up.
  if (!ended && !fields.isReceived && fields.callState <= kCallStateRinging && conversations &&
      conversations->hasCalledAction()) {
    noteCancelledByHost();
    // With no callees the loop runs zero times and the state stays as it was.
    for (const Participant& callee : fields.calleeParticipants) {
      cancelCallee(fields, callee);
      setCallState(kCallStateCancelling);
    }
  } else if (!ended && fields.isReceived && fields.callState <= kCallStateConnecting) {
    // Unlike an audio call, the refusal stops the ring tone at once.
    stopPlay();
    setIsRefused(true);
    answerEngine(fields, kCallAnswerRefuse);
  } else {
    // Everything else hangs up: an ended call, a caller past ringing or without the host's action,
    // and an incoming call past connecting.
    destroyCallWithErrorCode_errorMessage(kCallHangUpCode, kCallHangUp);
  }
}

// --- Camera, mode and resolution.

void VideoCall::switchCamera() {
  if (refusedAsStale("switchCamera()")) {
    return;
  }
  nvLog(kLogInfo, "VideoCall switchCamera()");
  if (VEXOEngineKit* kit = engineKit()) {
    kit->switchCamera();
  }
}

void VideoCall::disableVideoMode(bool disable) {
  if (refusedAsStale("disableVideoMode()")) {
    return;
  }
  nvLog(kLogInfo, std::string("VideoCall disableVideoMode(),disable = ") + (disable ? "1" : "0"));
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->muteLocalVideoStream(disable);
  }
  const auto conversations = host();
  // Without a host the token is null; the request is still built with it and sent.
  const std::shared_ptr<NVToken> token = conversations ? conversations->paramter() : nullptr;
  RTCTool& tool = RTCTool::shareInstance();
  Json::Value request = tool.requestRtcModeWithParameter_withMode(token.get(), disable ? "audio" : "video");
  // The server id comes from the token only when both the token and its id exist; otherwise an
  // empty string is used.
  tool.transportSendMsg_to(std::move(request), token && token->serverId() ? *token->serverId() : "");
}

void VideoCall::openCamera() {
  if (refusedAsStale("openCamera()")) {
    return;
  }
  nvLog(kLogInfo, "VideoCall openCamera()");
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->muteLocalVideoStream(false);
  }
  // The flag changes only after the engine call; a stale call leaves it as it was.
  std::lock_guard<std::mutex> lock(videoMu_);
  isCameraOpened_ = true;
}

void VideoCall::closeCamera() {
  if (refusedAsStale("closeCamera()")) {
    return;
  }
  nvLog(kLogInfo, "VideoCall closeCamera()");
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->muteLocalVideoStream(true);
  }
  std::lock_guard<std::mutex> lock(videoMu_);
  isCameraOpened_ = false;
}

void VideoCall::setVideoResolution() {
  if (refusedAsStale("setVideoResolution()")) {
    return;
  }
  // For example, 7 or -1 become 4, while 0 through 6 go to the engine as they are.
  int64_t resolution = resolutionType();
  if (resolution < 0 || resolution > kHighestResolution) {
    resolution = kFallbackResolution;
  }
  nvLog(kLogInfo, "VideoCall setVideoResolution(),resolutionType = " + std::to_string(resolution));
  if (VEXOEngineKit* kit = engineKit()) {
    (void)kit->setVideoResolution_isSwap(static_cast<int32_t>(resolution), false);
  }
}

// --- Render views.

void VideoCall::bindLocalRenderView(std::shared_ptr<View> view) {
  nvLog(kLogInfo, "VideoCall bindLocalRenderView()");
  std::lock_guard<std::mutex> lock(videoMu_);
  localRenderView_ = std::move(view);
}

void VideoCall::bindremoteRenderView(std::shared_ptr<View> view) {
  nvLog(kLogInfo, "VideoCall bindremoteRenderView()");
  std::lock_guard<std::mutex> lock(videoMu_);
  remoteRenderView_ = std::move(view);
}

// The view is moved out under the lock, leaving the slot empty, so of two racing unbinds only one
// gets it; the caller removes it from its superview after the lock is released.
std::shared_ptr<View> VideoCall::takeView(std::shared_ptr<View> VideoCall::*slot) {
  std::lock_guard<std::mutex> lock(videoMu_);
  return std::move(this->*slot);
}

void VideoCall::unbindLocalRenderView() {
  // With nothing bound, nothing is logged or removed.
  if (std::shared_ptr<View> view = takeView(&VideoCall::localRenderView_)) {
    nvLog(kLogInfo, "VideoCall unbindLocalRenderView()");
    view->removeFromSuperview();
  }
}

void VideoCall::unbindremoteRenderView() {
  if (std::shared_ptr<View> view = takeView(&VideoCall::remoteRenderView_)) {
    nvLog(kLogInfo, "VideoCall unbindremoteRenderView()");
    view->removeFromSuperview();
  }
}

}  // namespace doridoraz
