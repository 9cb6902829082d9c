/*
 * Tests the camera list, input creation, sessions and preview layers. Each test gets its own
 * CaptureDevices and DeviceSimulation, so no case touches the shared objects. Discovery order, the
 * permission and connection checks, the one-input rule and refused calls are each checked against
 * exact results.
 */
#include "platform/capture_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/capture_device.h"
#include "platform/capture_device_input.h"
#include "platform/capture_video_preview_layer.h"
#include "platform/device_simulation.h"

namespace doridoraz {
namespace {

const CaptureDevice kBack{"back", "Back", kCaptureDeviceTypeBuiltInWideAngleCamera, CaptureDevicePosition::kBack};
const CaptureDevice kFront{"front", "Front", kCaptureDeviceTypeBuiltInWideAngleCamera, CaptureDevicePosition::kFront};
// The telephoto and duo cameras also sit at the back, so a back-position search can find three
// cameras.
const CaptureDevice kTele{"tele", "Tele", kCaptureDeviceTypeBuiltInTelephotoCamera, CaptureDevicePosition::kBack};
const CaptureDevice kDuo{"duo", "Duo", kCaptureDeviceTypeBuiltInDuoCamera, CaptureDevicePosition::kBack};

class CaptureTest : public testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because this helper returns a value. On failure it yields null,
  // which the callers then assert against.
  std::shared_ptr<CaptureDeviceInput> inputOf(const CaptureDevice& device) {
    Expected<std::shared_ptr<CaptureDeviceInput>> input = CaptureDeviceInput::create(device, cameras_, device_);
    EXPECT_TRUE(input.ok()) << input.result().message();
    return input.ok() ? *input : nullptr;
  }

  CaptureDevices cameras_;
  DeviceSimulation device_{"/nonexistent-sys"};
};

// Comparing ids makes a failing comparison print readable lists.
std::vector<std::string> idsOf(const std::vector<CaptureDevice>& devices) {
  std::vector<std::string> ids;
  for (const auto& device : devices) {
    ids.push_back(device.uniqueID);
  }
  return ids;
}

TEST_F(CaptureTest, APhoneHasABackAndAFrontCamera) {
  const std::vector<CaptureDevice> devices = cameras_.devices();
  ASSERT_EQ(2u, devices.size());
  EXPECT_EQ(CaptureDevicePosition::kBack, devices[0].position);
  EXPECT_EQ(CaptureDevicePosition::kFront, devices[1].position);
  // Only the front wide-angle camera matches both the type and the position.
  EXPECT_EQ(1u,
            cameras_.discoverDevices({kCaptureDeviceTypeBuiltInWideAngleCamera}, CaptureDevicePosition::kFront).size());
}

TEST_F(CaptureTest, DiscoveryFindsTheTypesAskedForInTheirOrderAtThePosition) {
  cameras_.setDevices({kBack, kFront, kTele, kDuo});
  const std::vector<std::string> types = {kCaptureDeviceTypeBuiltInDuoCamera, kCaptureDeviceTypeBuiltInTelephotoCamera,
                                          kCaptureDeviceTypeBuiltInWideAngleCamera};
  struct Case {
    CaptureDevicePosition position;
    std::vector<std::string> found;
  };
  // Results follow the order of types (duo, then tele, then wide-angle), not the list order back,
  // front, tele, duo. With kUnspecified, the front camera follows the back one because both are
  // wide-angle and keep their list order.
  const Case cases[] = {
      {CaptureDevicePosition::kBack, {"duo", "tele", "back"}},
      {CaptureDevicePosition::kFront, {"front"}},
      {CaptureDevicePosition::kUnspecified, {"duo", "tele", "back", "front"}},
  };
  for (const auto& c : cases) {
    // Puts the position number in any failure message, since every case shares one source line.
    SCOPED_TRACE(static_cast<int>(c.position));
    EXPECT_EQ(c.found, idsOf(cameras_.discoverDevices(types, c.position)));
  }
  EXPECT_EQ(std::vector<std::string>{"front"},
            idsOf(cameras_.discoverDevices({kCaptureDeviceTypeBuiltInWideAngleCamera}, CaptureDevicePosition::kFront)));

  // With an empty list, no type finds anything.
  cameras_.setDevices({});  // a machine without a camera
  EXPECT_TRUE(cameras_.discoverDevices(types, CaptureDevicePosition::kUnspecified).empty());
}

TEST_F(CaptureTest, AnInputNeedsTheCameraPermissionAndAConnectedCamera) {
  cameras_.setDevices({kBack, kFront});
  struct Case {
    AuthorizationStatus status;
    bool made;
  };
  // Every status except kAuthorized refuses the input.
  const Case cases[] = {{AuthorizationStatus::kAuthorized, true},
                        {AuthorizationStatus::kDenied, false},
                        {AuthorizationStatus::kRestricted, false},
                        {AuthorizationStatus::kNotDetermined, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    device_.setCameraAuthorizationStatus(c.status);
    Expected<std::shared_ptr<CaptureDeviceInput>> input = CaptureDeviceInput::create(kFront, cameras_, device_);
    EXPECT_EQ(c.made, input.ok());
    if (input.ok()) {
      EXPECT_EQ(kFront, (*input)->device());
    }
  }
  // Permission is granted again, so only the missing camera can make the next call fail.
  device_.setCameraAuthorizationStatus(AuthorizationStatus::kAuthorized);
  cameras_.setDevices({kBack});  // the front camera is gone
  // kFront itself is unchanged; only the list passed to create decides whether its id counts as
  // connected.
  Expected<std::shared_ptr<CaptureDeviceInput>> gone = CaptureDeviceInput::create(kFront, cameras_, device_);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ("the camera \"front\" is not connected", gone.result().message());
}

TEST_F(CaptureTest, ASessionReadsOneCameraAtATime) {
  cameras_.setDevices({kBack, kFront});
  auto session = std::make_shared<CaptureSession>();
  auto front = inputOf(kFront);
  auto back = inputOf(kBack);
  ASSERT_TRUE(front && back);

  EXPECT_FALSE(session->canAddInput(nullptr));
  ASSERT_TRUE(session->canAddInput(front));
  session->addInput(front);
  // The same input is refused too, because the session is no longer empty.
  EXPECT_FALSE(session->canAddInput(front));
  EXPECT_FALSE(session->canAddInput(back));
  session->addInput(back);  // refused: nothing happens
  EXPECT_EQ(std::vector<std::shared_ptr<CaptureDeviceInput>>{front}, session->inputs());

  // Removing an input that is not there, or null, leaves the front input in place.
  session->removeInput(back);  // not in the session: nothing
  session->removeInput(nullptr);
  EXPECT_EQ(1u, session->inputs().size());
  session->removeInput(front);
  // With the session empty again, the other camera can be added.
  ASSERT_TRUE(session->canAddInput(back));
  session->addInput(back);
  EXPECT_EQ(std::vector<std::shared_ptr<CaptureDeviceInput>>{back}, session->inputs());
}

TEST_F(CaptureTest, ASessionRunsUntilStoppedAndTakesKnownPresets) {
  CaptureSession session;
  EXPECT_FALSE(session.isRunning());
  session.startRunning();  // runs even without an input, as on the platform
  EXPECT_TRUE(session.isRunning());
  session.stopRunning();
  EXPECT_FALSE(session.isRunning());

  EXPECT_EQ(kCaptureSessionPresetHigh, session.sessionPreset());
  ASSERT_TRUE(session.canSetSessionPreset(kCaptureSessionPresetLow));
  session.setSessionPreset(kCaptureSessionPresetLow);
  // An unknown name is refused, so the preset stays at Low.
  EXPECT_FALSE(session.canSetSessionPreset("8K"));
  session.setSessionPreset("8K");
  EXPECT_EQ(kCaptureSessionPresetLow, session.sessionPreset());
}

TEST_F(CaptureTest, APreviewLayerShowsItsSessionFittedByDefault) {
  auto session = std::make_shared<CaptureSession>();
  auto preview = std::make_shared<CaptureVideoPreviewLayer>(session);
  EXPECT_EQ(session, preview->session());
  // kResizeAspect holds without any setVideoGravity call.
  EXPECT_EQ(LayerVideoGravity::kResizeAspect, preview->videoGravity());
  auto host = std::make_shared<Layer>();
  ASSERT_TRUE(host->addSublayer(preview));
  // The host's sublayer list must be empty once the preview leaves it.
  preview->removeFromSuperlayer();
  EXPECT_TRUE(host->sublayers().empty());
}

}  // namespace
}  // namespace doridoraz
