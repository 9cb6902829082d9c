/*
 * Checks the video room's own camera preview against simulated cameras. A preview is made on the
 * front camera and its layer is handed to a host layer. Removal stops the session, empties its
 * inputs and detaches the layer. Camera switches must leave the session on exactly the side asked
 * for, and a missing camera or denied permission leaves the session stopped with no inputs. The
 * camera lookup is tried on both the discovery path and the plain-list path, chosen by system
 * version.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/VideoRoom.h"
#include "platform/capture_device.h"
#include "platform/capture_device_input.h"
#include "platform/capture_session.h"
#include "platform/capture_video_preview_layer.h"
#include "platform/device_simulation.h"
#include "platform/layer.h"
#include "testing/calls/room_test_support.h"

namespace doridoraz::roomtest {
namespace {

using Positions = std::vector<CaptureDevicePosition>;

// Two back cameras of different types and one front camera. The fixture installs only the
// wide-angle pair, and the lookup test adds the telephoto to see which back camera each path
// picks.
const CaptureDevice kBackWide{"back.wide", "Back Camera", kCaptureDeviceTypeBuiltInWideAngleCamera,
                              CaptureDevicePosition::kBack};
const CaptureDevice kBackTele{"back.tele", "Back Telephoto Camera", kCaptureDeviceTypeBuiltInTelephotoCamera,
                              CaptureDevicePosition::kBack};
const CaptureDevice kFrontWide{"front.wide", "Front Camera", kCaptureDeviceTypeBuiltInWideAngleCamera,
                               CaptureDevicePosition::kFront};

// The cameras that feed a session, by position.
Positions inputsOf(const CaptureSession& session) {
  // Kept in the session's own input order, so comparing with a one-element list also proves the
  // session holds exactly one camera.
  Positions positions;
  for (const auto& input : session.inputs()) {
    positions.push_back(input->device().position);
  }
  return positions;
}

// The video room's own camera preview on the simulated cameras.
class VideoRoomPreviewTest : public RoomTest {
 protected:
  // Runs before each test body, so every test starts with a back and a front wide-angle camera
  // unless it installs its own list.
  VideoRoomPreviewTest() { CaptureDevices::shared().setDevices({kBackWide, kFrontWide}); }

  std::shared_ptr<VideoRoom> room_ = makeVideoRoom("room-1");
};

TEST_F(VideoRoomPreviewTest, PreviewRunsOnTheFrontCameraUntilRemoved) {
  room_->createLocalPreviewFromCamera();
  const std::shared_ptr<CaptureSession> session = room_->captureSession();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->isRunning());
  EXPECT_EQ(kCaptureSessionPresetHigh, session->sessionPreset());
  EXPECT_EQ(Positions{CaptureDevicePosition::kFront}, inputsOf(*session));
  EXPECT_TRUE(room_->isCaptureDevicePositionFront());

  // Lets the removal be seen taking the preview layer out of its host.
  auto hostLayer = std::make_shared<Layer>();
  const auto layer = room_->addLocalVideoPreviewLayerFrame(makeRect(0, 0, 90, 160));
  ASSERT_TRUE(layer);
  hostLayer->addSublayer(layer);
  EXPECT_EQ(makeRect(0, 0, 90, 160), layer->frame());
  EXPECT_EQ(LayerVideoGravity::kResizeAspect, layer->videoGravity());
  EXPECT_EQ(session, layer->session());
  EXPECT_EQ(layer, room_->prevLayer());

  // The removal reads which input is in use from the front flag before forgetting both inputs,
  // then takes that input out of the session it has just stopped.
  room_->deleteLocalVideoPreviewFromSuperView();
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(Positions{}, inputsOf(*session));
  EXPECT_TRUE(hostLayer->sublayers().empty());
  EXPECT_FALSE(room_->prevLayer());
  EXPECT_FALSE(room_->captureSession());
  EXPECT_FALSE(room_->frontCameraInput());
  // A second removal finds nothing to remove.
  room_->deleteLocalVideoPreviewFromSuperView();
}

// Every step after the first finds its input kept from before, since a switch never resets the
// input it moves away from. If the front flag did not follow the side asked for, a later switch or
// the removal would take out the wrong input and leave a camera in the session.
TEST_F(VideoRoomPreviewTest, SwitchingToAKeptCameraRecordsTheSideInUse) {
  room_->createLocalCameraPreview();
  room_->renderLocalVideoPreviewLayerFrame(makeRect(0, 0, 90, 160));
  const std::shared_ptr<CaptureSession> session = room_->captureSession();
  struct Step {
    bool front;
    CaptureDevicePosition inUse;
  };
  // Back made, front kept, back kept, front kept.
  const Step kSteps[] = {{false, CaptureDevicePosition::kBack},
                         {true, CaptureDevicePosition::kFront},
                         {false, CaptureDevicePosition::kBack},
                         {true, CaptureDevicePosition::kFront}};
  for (const Step& step : kSteps) {
    room_->switchCameraPositionWithCurrentIsFront(step.front);
    EXPECT_EQ(Positions{step.inUse}, inputsOf(*session));
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(step.front, room_->isCaptureDevicePositionFront());
  }
  // The removal takes out the camera really in use.
  room_->removeLocalVideoPreviewFromSuperView();
  EXPECT_EQ(Positions{}, inputsOf(*session));
  EXPECT_EQ(0u, countLogged("error", "captureSession cann't add back camera input"));
}

// The switch stops the session and removes the front input before it learns that no back input can
// be made. The preview is left stopped with no camera, and each error is logged once.
TEST_F(VideoRoomPreviewTest, SwitchToAMissingCameraLeavesThePreviewStopped) {
  CaptureDevices::shared().setDevices({kFrontWide});
  room_->createLocalCameraPreview();
  const std::shared_ptr<CaptureSession> session = room_->captureSession();
  room_->switchCameraPositionWithCurrentIsFront(false);
  EXPECT_EQ(1u, countLogged("error", "后置摄像头获取失败"));
  EXPECT_EQ(1u, countLogged("error", "captureSession cann't add back camera input"));
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(Positions{}, inputsOf(*session));
  EXPECT_FALSE(room_->backCameraInput());
}

// With the permission denied no front input is made, but the session is still made and stored; it
// just never starts.
TEST_F(VideoRoomPreviewTest, PreviewWithoutCameraPermissionHasNoCamera) {
  DeviceSimulation::shared().setCameraAuthorizationStatus(AuthorizationStatus::kDenied);
  room_->createLocalCameraPreview();
  EXPECT_EQ(1u, countLogged("error", "前置摄像头获取失败"));
  EXPECT_FALSE(room_->frontCameraInput());
  EXPECT_FALSE(room_->captureSession()->isRunning());
  EXPECT_EQ(Positions{}, inputsOf(*room_->captureSession()));
}

TEST_F(VideoRoomPreviewTest, CamerasAreFoundByDiscoveryOnNewerSystemsAndByListOnOlderOnes) {
  CaptureDevices::shared().setDevices({kBackWide, kBackTele, kFrontWide});
  struct Case {
    const char* systemVersion;
    int64_t position;
    std::optional<std::string> found;
  };
  const Case kCases[] = {
      // Discovery lists telephoto cameras before wide-angle ones.
      {"16.4", 1, "back.tele"},
      {"10.0", 1, "back.tele"},
      {"16.4", 2, "front.wide"},
      {"16.4", 0, std::nullopt},
      // Older systems take the first listed camera of the position.
      {"9.3", 1, "back.wide"},
      {"6.1.0-generic", 1, "back.wide"},
      {"9.3", 2, "front.wide"},
      {"", 0, std::nullopt},
  };
  // For 16.4 and 10.0 the whole part is at least 10, so discovery is used. For 9.3 it is 9 and for
  // 6.1.0-generic it is 6, so the first matching entry of the installed list wins. Position 0
  // matches none of the cameras.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.systemVersion) + " " + std::to_string(c.position));
    DeviceSimulation::shared().setSystemVersion(c.systemVersion);
    const std::optional<CaptureDevice> device = room_->cameroWithPosition(c.position);
    EXPECT_EQ(c.found, device ? std::optional<std::string>(device->uniqueID) : std::nullopt);
  }
}

}  // namespace
}  // namespace doridoraz::roomtest
