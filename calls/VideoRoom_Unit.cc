// The video room's own camera preview: a capture session on one camera and the preview layer handed to the host.

#include <string>
#include <utility>
#include <vector>

#include "calls/VideoRoom.h"
#include "platform/capture_device_input.h"
#include "platform/capture_session.h"
#include "platform/capture_video_preview_layer.h"
#include "platform/device_simulation.h"
#include "platform/text_values.h"
#include "signaling/NVLogger.h"

namespace doridoraz {

namespace {

constexpr int64_t kBackPosition = 1;
constexpr int64_t kFrontPosition = 2;
// The first system version with discovery sessions.
constexpr int64_t kDiscoveryMajorVersion = 10;

constexpr char kFrontCameraFailed[] = "前置摄像头获取失败";
constexpr char kBackCameraFailed[] = "后置摄像头获取失败";
// The same text for either camera, as the platform's users have always seen it.
constexpr char kCannotAddCamera[] = "captureSession cann't add back camera input";

}  // namespace

void VideoRoom::createLocalPreviewFromCamera() { createLocalCameraPreview(); }

std::shared_ptr<CaptureVideoPreviewLayer> VideoRoom::addLocalVideoPreviewLayerFrame(Rect frame) {
  return renderLocalVideoPreviewLayerFrame(frame);
}

void VideoRoom::deleteLocalVideoPreviewFromSuperView() { removeLocalVideoPreviewFromSuperView(); }

std::optional<CaptureDevice> VideoRoom::cameroWithPosition(int64_t position) const {
  const auto wanted = static_cast<CaptureDevicePosition>(position);
  std::vector<CaptureDevice> candidates;
  // The version's whole part decides: "10.0 or more" as a number is a whole part of 10 or more.
  if (textLongLongValue(DeviceSimulation::shared().systemVersion()) >= kDiscoveryMajorVersion) {
    candidates = CaptureDevices::shared().discoverDevices(
        {kCaptureDeviceTypeBuiltInDuoCamera, kCaptureDeviceTypeBuiltInTelephotoCamera,
         kCaptureDeviceTypeBuiltInWideAngleCamera},
        wanted);
  } else {
    candidates = CaptureDevices::shared().devices();
  }
  for (const CaptureDevice& device : candidates) {
    if (device.position == wanted) {
      return device;
    }
  }
  return std::nullopt;
}

std::shared_ptr<CaptureDeviceInput> VideoRoom::makeCameraInput(int64_t position, const char* failureLog) const {
  std::shared_ptr<CaptureDeviceInput> input;
  if (auto device = cameroWithPosition(position)) {
    Expected<std::shared_ptr<CaptureDeviceInput>> made = CaptureDeviceInput::create(*device);
    if (made.ok()) {
      input = std::move(made).value();
    }
  }
  if (!input) {
    nvLog(kLogError, failureLog);
  }
  return input;
}

void VideoRoom::createLocalCameraPreview() {
  auto session = std::make_shared<CaptureSession>();
  if (session->canSetSessionPreset(kCaptureSessionPresetHigh)) {
    session->setSessionPreset(kCaptureSessionPresetHigh);
  }
  auto input = makeCameraInput(kFrontPosition, kFrontCameraFailed);
  {
    std::lock_guard<std::mutex> lock(mu_);
    captureSession_ = session;
    frontCameraInput_ = input;
    isCameraFront_ = true;
  }
  if (input && session->canAddInput(input)) {
    session->addInput(input);
    session->startRunning();
  }
}

std::shared_ptr<CaptureVideoPreviewLayer> VideoRoom::renderLocalVideoPreviewLayerFrame(Rect frame) {
  auto layer = std::make_shared<CaptureVideoPreviewLayer>(captureSession());
  layer->setFrame(frame);
  layer->setVideoGravity(LayerVideoGravity::kResizeAspect);
  std::lock_guard<std::mutex> lock(mu_);
  prevLayer_ = layer;
  return layer;
}

void VideoRoom::removeLocalVideoPreviewFromSuperView() {
  std::shared_ptr<CaptureVideoPreviewLayer> layer;
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<CaptureDeviceInput> inUse;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!prevLayer_) {
      return;
    }
    layer = std::exchange(prevLayer_, nullptr);
    session = std::exchange(captureSession_, nullptr);
    inUse = isCameraFront_ ? frontCameraInput_ : backCameraInput_;
    backCameraInput_.reset();
    frontCameraInput_.reset();
  }
  if (session) {
    session->stopRunning();
    session->removeInput(inUse);
  }
  layer->removeFromSuperlayer();
}

void VideoRoom::switchCameraPositionWithCurrentIsFront(bool front) {
  std::shared_ptr<CaptureDeviceInput> wanted = front ? frontCameraInput() : backCameraInput();
  if (!wanted) {
    wanted = front ? makeCameraInput(kFrontPosition, kFrontCameraFailed)
                   : makeCameraInput(kBackPosition, kBackCameraFailed);
  }
  std::shared_ptr<CaptureSession> session;
  std::shared_ptr<CaptureDeviceInput> other;
  {
    std::lock_guard<std::mutex> lock(mu_);
    (front ? frontCameraInput_ : backCameraInput_) = wanted;
    // The side asked for is the side in use from now on, also when its input was kept from before, so that the
    // next switch and the preview's removal take out the right input.
    isCameraFront_ = front;
    session = captureSession_;
    other = front ? backCameraInput_ : frontCameraInput_;
  }
  if (session) {
    session->stopRunning();
    session->removeInput(other);
  }
  if (!session || !session->canAddInput(wanted)) {
    nvLog(kLogError, kCannotAddCamera);
    return;
  }
  session->addInput(wanted);
  session->startRunning();
}

}  // namespace doridoraz
