/*
 * Drives the video room the way the service core does: its start and join request, its stop on its
 * own queue, its permission checks, camera control with the closed-camera placeholder, layout
 * requests and the bookkeeping of member views. Most tests use a fixture room with a 368 by 640
 * mixed-video size and a delegate that records each event and whether it arrived on the main
 * queue. Queued work runs only when the test environment is run until idle or fast-forwarded. That
 * is how the tests tell work still pending from work that has landed.
 */
#include "calls/VideoRoom.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/VideoRenderView.h"
#include "platform/app_lifecycle.h"
#include "platform/dispatch.h"
#include "platform/image_view.h"
#include "testing/calls/room_test_support.h"
#include "testing/json_literal.h"

namespace doridoraz::roomtest {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A video room driven as the service core drives it, with a delegate that records "connected" and
// "stopped <code> <text>", each with "main=<0|1>".
class VideoRoomTest : public RoomTest {
 protected:
  // Members are set up in declaration order before this body runs, so both the room and the
  // delegate exist here.
  VideoRoomTest() { watch(room_); }

  // The room holds its delegate weakly, so the fixture's own reference keeps the recording
  // callbacks alive. The same delegate is reused and its callbacks reassigned whenever a new room
  // is watched.
  void watch(const std::shared_ptr<VideoRoom>& room) {
    delegate_->onRoomConnected = [this](const std::shared_ptr<VideoRoom>&) { record("connected"); };
    delegate_->onVideoStoppped_withCode_andMsg = [this](const std::shared_ptr<VideoRoom>&, int64_t code,
                                                       const std::string& message) {
      record("stopped " + std::to_string(code) + " " + message);
    };
    room->setDelegate(delegate_);
  }
  void record(const std::string& event) { events_.push_back(event + (isMainThread() ? " main=1" : " main=0")); }

  // Runs the start queue to issue the join, then walks the room through media negotiation into the
  // conversation, following each state with a state callback. The final run lets the connected
  // event reach the delegate on the main queue.
  void startAndConnect() {
    room_->start();
    env_.runUntilIdle();
    room_->setChannelId("CH-1");
    room_->setMultiRoomState(Room::kStateMediaNegotiation);
    room_->handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
    room_->setMultiRoomState(Room::kStateInConversation);
    room_->handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
    env_.runUntilIdle();
  }

  std::shared_ptr<VideoRoom> room_ = makeVideoRoom("room-1", 368, 640);
  std::shared_ptr<VideoRoomDelegate> delegate_ = std::make_shared<VideoRoomDelegate>();
  Strings events_;
};

// The screen is already kept on before any queued work runs. The request and the engine setup are
// read only after the start queue has run.
TEST_F(VideoRoomTest, ChannelRequestCarriesTheLayoutTemplateAndTheMixedVideoSize) {
  room_->start();
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
  env_.runUntilIdle();
  const auto requests = publishedOfType("cs_get_channel_id");
  ASSERT_EQ(1u, requests.size());
  const Json::Value& body = requests[0]["body"];
  EXPECT_EQ("multiVideo", body["doridoRazType"].asString());
  EXPECT_EQ("room-1", body["customRoomId"].asString());
  EXPECT_EQ("system_grid_a_1x1", body["mcuTemplateCode"].asString());
  EXPECT_EQ(Json::Value(368), body["mcuWidth"]);
  EXPECT_EQ(Json::Value(640), body["mcuHeight"]);
  EXPECT_EQ((Strings{"initMediaEngine()", "setChannelProfile(2,1,1)", "setVideoProfile(6,0)"}),
            engineCallsNamed({"initMediaEngine", "setChannelProfile", "setVideoProfile"}));
  EXPECT_EQ(1u, countLogged("debug", "VideoRoom开始加入频道"));
  EXPECT_EQ("videridoz.udu.videoRoomStartQueue", linesLogged("debug", "VideoRoom，正在连接信令").at(0).queue);
}

// Types 7 and -1 fall outside 0 to 6, so the room asks for resolution 4 and gets profile 6, the
// same as the fixture room. Type 6 is in range and passed on, but the kit refuses it, so no
// profile call is made. Each case uses its own room and clears the recorded engine calls first.
TEST_F(VideoRoomTest, ResolutionTypeReachesTheEngineAsACameraResolution) {
  struct Case {
    int64_t type;
    Strings profiles;  // the kit maps resolutions 0 to 5 to the engine's profiles and refuses 6
  };
  const Case kCases[] = {{7, {"setVideoProfile(6,0)"}}, {-1, {"setVideoProfile(6,0)"}}, {0, {"setVideoProfile(11,0)"}},
                         {5, {"setVideoProfile(9,0)"}}, {6, {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    auto room = makeVideoRoom("room-" + std::to_string(c.type));
    room->setResolutionType(c.type);
    engine_.calls.clear();
    room->start();
    env_.runUntilIdle();
    EXPECT_EQ(c.profiles, engineCallsNamed({"setVideoProfile"}));
  }
}

TEST_F(VideoRoomTest, StopLetsTheScreenSleepAtOnceAndTearsDownOnItsOwnQueue) {
  startAndConnect();
  EXPECT_TRUE(room_->isChating());
  EXPECT_EQ(Strings{"connected main=1"}, events_);
  room_->stop();
  EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
  // The teardown waits for the stop queue.
  EXPECT_EQ(Room::kStateInConversation, room_->multiRoomState());
  EXPECT_TRUE(room_->isChating());
  EXPECT_EQ(0u, countLogged("debug", "VideoRoom，多方视频通话销毁"));

  // Once the queues run, the teardown is logged off the main queue, while the stopped event with
  // code 2000000 still reaches the delegate on it.
  env_.runUntilIdle();
  const auto teardown = linesLogged("debug", "VideoRoom，多方视频通话销毁");
  ASSERT_EQ(1u, teardown.size());
  EXPECT_EQ("videridoz.udu.videoRoomStopQueue", teardown[0].queue);
  EXPECT_FALSE(teardown[0].onMain);
  EXPECT_FALSE(room_->isChating());
  EXPECT_EQ(Room::kStateDestroyed, room_->multiRoomState());
  EXPECT_EQ((Strings{"connected main=1", "stopped 2000000 您已主动离开房间！ main=1"}), events_);
  EXPECT_EQ("deinitVexoSDK", host_->services().back());

  // This room has ended but no newer conversation followed it, so the stop is not refused up
  // front. The delegate still hears of an end only once.
  room_->stop();
  env_.fastForwardBy(5s);
  EXPECT_EQ(2u, events_.size());
}

// The screen is kept on before the room id is checked, so even a start refused for its empty id
// turns it on. The failure then arrives as an end with code 2000111.
TEST_F(VideoRoomTest, EmptyRoomIdStillKeepsTheScreenOnAndEndsTheRoom) {
  room_->setRoomId("");
  room_->start();
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
  EXPECT_EQ(1u, countLogged("warn", "roomid为空，无法加入多方视频聊天室！"));
  env_.runUntilIdle();
  EXPECT_EQ(Strings{"stopped 2000111 roomid为空 main=1"}, events_);
}

// The microphone is checked first. With both refused the end carries the microphone code 2000130,
// and the camera code 2000131 appears only when the microphone is allowed. With both allowed,
// nothing follows the connection within three seconds. Each case builds and watches a fresh room.
TEST_F(VideoRoomTest, PermissionCheckLooksAtTheMicrophoneFirstThenTheCamera) {
  struct Case {
    bool microphone;
    bool camera;
    std::optional<std::string> end;
  };
  const Case kCases[] = {
      {true, false, "stopped 2000131 相机无权限，通话中断！ main=1"},
      {false, false, "stopped 2000130 麦克风无权限，通话中断！ main=1"},
      {true, true, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.microphone) + std::to_string(c.camera));
    room_ = makeVideoRoom("room-1");
    watch(room_);
    events_.clear();
    device_->setMicrophone(c.microphone);
    device_->setCamera(c.camera);
    startAndConnect();
    env_.fastForwardBy(3s);
    Strings expected = {"connected main=1"};
    if (c.end) {
      expected.push_back(*c.end);
    }
    EXPECT_EQ(expected, events_);
    EXPECT_EQ(c.microphone, room_->macPhonePermissionIsOK());
    EXPECT_EQ(c.camera, room_->cameraPermissionIsOK());
  }
}

// The own render view as the service core places it: inside a layout window of tag 1000001.
class VideoRoomCameraTest : public VideoRoomTest {
 protected:
  // The window is tagged 1000001, so the placeholder, made within the own view's superview under
  // that tag plus one, is found at 1000002. Setup engine calls are cleared so only the camera
  // calls remain.
  VideoRoomCameraTest() {
    window_->setTag(1000001);
    own_ = VideoRenderView::initLocalRenderViewWithFrame(makeRect(0, 0, 120, 160));
    window_->addSubview(own_);
    engine_.calls.clear();
  }

  std::shared_ptr<ImageView> placeholder() const {
    return std::dynamic_pointer_cast<ImageView>(window_->viewWithTag(1000002));
  }

  std::shared_ptr<View> window_ = std::make_shared<View>(makeRect(10, 20, 120, 160));
  std::shared_ptr<VideoRenderView> own_;
};

// The placeholder fills the window's bounds, not its frame, so its origin is 0,0 although the
// window sits at 10,20. It is added last, so it covers the own view.
TEST_F(VideoRoomCameraTest, ClosedCameraShowsThePlaceholderAndOpenCameraHidesIt) {
  ASSERT_EQ(own_, room_->myselfRenderView());
  room_->closeCamera();
  EXPECT_FALSE(room_->isCameraOpened());
  EXPECT_TRUE(own_->isHidden());
  const auto shown = placeholder();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->isHidden());
  EXPECT_EQ(std::optional<std::string>("girlPic"), shown->imageName());
  EXPECT_EQ(ViewContentMode::kScaleAspectFit, shown->contentMode());
  EXPECT_EQ(Color::black(), shown->backgroundColor());
  EXPECT_EQ(makeRect(0, 0, 120, 160), shown->frame());
  EXPECT_EQ(shown, window_->subviews().back());

  // Opening reuses the placeholder: the window still holds only the own view and the placeholder,
  // and the engine sees the local mute set and then cleared.
  room_->openCamera();
  EXPECT_TRUE(room_->isCameraOpened());
  EXPECT_FALSE(own_->isHidden());
  EXPECT_TRUE(shown->isHidden());
  EXPECT_EQ(2u, window_->subviews().size());
  EXPECT_EQ((Strings{"muteLocalVideoStream(1)", "muteLocalVideoStream(0)"}),
            engineCallsNamed({"muteLocalVideoStream"}));
}

TEST_F(VideoRoomCameraTest, OpeningTheCameraFirstMakesThePlaceholderHidden) {
  room_->openCamera();
  ASSERT_TRUE(placeholder());
  EXPECT_TRUE(placeholder()->isHidden());
  EXPECT_FALSE(own_->isHidden());
}

// The parent already has a child, so the test can check that the placeholder is added on top. At
// INT64_MAX the tag plus one wraps to INT64_MIN, and a second call only changes visibility. The
// closing call shows that a null parent is accepted.
TEST(VideoRoomPlaceholderTest, PlaceholderOverAViewIsMadeOnceAndFollowsItsCamera) {
  for (const int64_t tag : {int64_t{500}, INT64_MAX}) {
    SCOPED_TRACE(tag);
    auto parent = std::make_shared<View>(makeRect(40, 50, 90, 160));
    parent->setTag(tag);
    parent->addSubview(std::make_shared<View>());
    // Camera on first: made, but hidden.
    VideoRoom::setClosedCameraPlaceholderHidden(parent, true);
    ASSERT_EQ(2u, parent->subviews().size());
    const auto placeholder = std::dynamic_pointer_cast<ImageView>(parent->subviews().back());
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isHidden());
    EXPECT_EQ(tag == INT64_MAX ? INT64_MIN : tag + 1, placeholder->tag());
    EXPECT_EQ(makeRect(0, 0, 90, 160), placeholder->frame());
    VideoRoom::setClosedCameraPlaceholderHidden(parent, false);
    EXPECT_FALSE(placeholder->isHidden());
    EXPECT_EQ(2u, parent->subviews().size());
  }
  VideoRoom::setClosedCameraPlaceholderHidden(nullptr, false);
}

// This fixture places no own render view, so the camera operations have no views to change but
// still send their engine calls. Disabling video mutes both the local and the remote streams.
TEST_F(VideoRoomTest, CameraSwitchesWithoutAnOwnViewStillReachTheEngine) {
  // The engine switches cameras only while the preview runs.
  ASSERT_TRUE(kit_->startPreview());
  room_->closeCamera();
  EXPECT_FALSE(room_->isCameraOpened());
  room_->openCamera();
  EXPECT_TRUE(room_->isCameraOpened());
  room_->disableVideoMode(true);
  room_->switchCamera();
  EXPECT_EQ((Strings{"muteLocalVideoStream(1)", "muteLocalVideoStream(0)", "muteLocalVideoStream(1)",
                     "muteRemoteVideoStream(1)", "switchCamera()"}),
            engineCallsNamed({"muteLocalVideoStream", "muteRemoteVideoStream", "switchCamera"}));
}

// An absent template id sends an empty code, and a null uuid list sends an empty text rather than
// an empty array. Each request also carries the room type and the room's sid as its uuid.
TEST_F(VideoRoomTest, LayoutRequestsGoToTheServer) {
  room_->updateMcuTemplateWithId(std::string("system_grid_b_2x2"));
  room_->updateMcuTemplateWithId(std::nullopt);
  room_->updateMainParticipantsWithUuids(parseJsonLiteral(R"(["U-1", "U-2"])"));
  room_->updateMainParticipantsWithUuids(Json::Value());
  env_.runUntilIdle();
  const auto templates = publishedOfType("cs_set_template");
  ASSERT_EQ(2u, templates.size());
  EXPECT_EQ("system_grid_b_2x2", templates[0]["body"]["mcuTemplateCode"].asString());
  EXPECT_EQ("", templates[1]["body"]["mcuTemplateCode"].asString());
  const auto mains = publishedOfType("cs_main_participants");
  ASSERT_EQ(2u, mains.size());
  EXPECT_EQ(parseJsonLiteral(R"(["U-1", "U-2"])"), mains[0]["body"]["mainParticipants"]);
  EXPECT_EQ(Json::Value(""), mains[1]["body"]["mainParticipants"]);
  for (const auto& request : {templates[0], mains[0]}) {
    EXPECT_EQ("multiVideo", request["body"]["doridoRazType"].asString());
    EXPECT_EQ(room_->sid(), request["body"]["uuid"].asString());
  }
}

// Each operation runs on a fresh room for every kind of staleness. The screen flag is reset first,
// so the check afterwards shows that even the start was refused before it could keep the screen
// on.
TEST_F(VideoRoomTest, OperationsOfAStaleVideoRoomReachNothing) {
  // The engine switches cameras only while the preview runs.
  ASSERT_TRUE(kit_->startPreview());
  struct Case {
    const char* name;
    std::function<void(VideoRoom&)> operate;
    std::string warning;
  };
  const Case kCases[] = {
      {"start", [](VideoRoom& room) { room.start(); }, "VideoRoom，房间已开始或已结束，不能再次开始！"},
      {"camera switch", [](VideoRoom& room) { room.switchCamera(); },
       "VideoRoom switchCamera(): the room has ended, ignored"},
      {"video off", [](VideoRoom& room) { room.disableVideoMode(true); },
       "VideoRoom disableVideoMode(): the room has ended, ignored"},
      {"camera on", [](VideoRoom& room) { room.openCamera(); }, "VideoRoom openCamera(): the room has ended, ignored"},
      {"camera off", [](VideoRoom& room) { room.closeCamera(); },
       "VideoRoom closeCamera(): the room has ended, ignored"},
      {"layout template", [](VideoRoom& room) { room.updateMcuTemplateWithId(std::string("system_grid_b_2x2")); },
       "VideoRoom updateMcuTemplateWithId(): the room has ended, ignored"},
      {"main members", [](VideoRoom& room) { room.updateMainParticipantsWithUuids(parseJsonLiteral(R"(["U-1"])")); },
       "VideoRoom updateMainParticipantsWithUuids(): the room has ended, ignored"},
  };
  for (Staleness staleness : kStalenesses) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + nameOf(staleness));
      auto room = makeVideoRoom("room-2");
      room->setChannelId("CH-2");
      makeStale(*room, staleness);
      Application::shared().setIdleTimerDisabled(false);
      expectIgnored([&] { c.operate(*room); }, c.warning);
      EXPECT_FALSE(room->isCameraOpened());
      EXPECT_FALSE(Application::shared().isIdleTimerDisabled());
    }
  }
}

TEST_F(VideoRoomTest, AStopAfterANewerConversationBeganLeavesItsScreenOn) {
  // The first stop runs fully, so the room has ended before it is marked as followed.
  startAndConnect();
  room_->stop();
  env_.runUntilIdle();
  // The newer conversation keeps the screen on; the ended room's stop must not let it sleep.
  makeStale(*room_, Staleness::kFollowed);
  Application::shared().setIdleTimerDisabled(true);
  expectIgnored([&] { room_->stop(); }, "VideoRoom stop(): the room has ended, ignored");
  EXPECT_TRUE(Application::shared().isIdleTimerDisabled());
}

// A null view still creates the dictionary, so the map goes from absent to empty. A later view for
// the same uuid replaces the earlier one, and a participant without a uuid adds nothing.
TEST_F(VideoRoomTest, SubTemplateViewsAreKeptByMemberAndDroppedWhenTheMemberLeaves) {
  EXPECT_FALSE(room_->getSubTemplateViews());
  Participant bob;
  bob.rtcId = "bob";
  bob.uuid = "U-B";
  room_->addSubTemplateView_withParticipant(nullptr, bob);
  ASSERT_TRUE(room_->getSubTemplateViews());
  EXPECT_TRUE(room_->getSubTemplateViews()->empty());

  auto first = std::make_shared<View>();
  auto second = std::make_shared<View>();
  Participant noUuid;
  noUuid.rtcId = "carol";
  room_->addSubTemplateView_withParticipant(first, bob);
  room_->addSubTemplateView_withParticipant(second, bob);
  room_->addSubTemplateView_withParticipant(first, noUuid);
  ASSERT_EQ(1u, room_->getSubTemplateViews()->size());
  EXPECT_EQ(second, room_->getSubTemplateViews()->at("U-B"));

  // The member's view is placed in a window and the member is listed, so once the queued work runs
  // the leave can take the view out of both its superview and the dictionary.
  auto window = std::make_shared<View>();
  window->addSubview(second);
  room_->setParticipantsArray(std::vector<Participant>{bob});
  room_->participantDidLeave("U-B");
  env_.runUntilIdle();
  EXPECT_TRUE(room_->getSubTemplateViews()->empty());
  EXPECT_FALSE(second->superview());
}

TEST_F(VideoRoomTest, ReleasedRoomSaysSo) {
  auto room = makeVideoRoom("room-2");
  // The host keeps its own reference to the room, so it is cleared first. Only then does dropping
  // the test's pointer release the room and log its dealloc.
  host_->setVideoRoom(nullptr);
  room.reset();
  EXPECT_EQ(1u, countLogged("debug", "VideoRoom dealloc"));
}

}  // namespace
}  // namespace doridoraz::roomtest
