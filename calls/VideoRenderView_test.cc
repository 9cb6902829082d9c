/*
 * Checks each render view factory against the engine calls it makes, in order, and against the
 * frames, content modes and room registrations it leaves behind. viewCalls keeps only the recorded
 * engine calls named in kViewCalls. makeVideoRoom gives the room the factories see, as the
 * registration checks show, and becomeVideoCall switches to a call with no room. Frame changes and
 * the sub-template carrier are covered at the end.
 */
#include "calls/VideoRenderView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "calls/VideoRoom.h"
#include "platform/rtc_eagl_video_view.h"
#include "testing/calls/room_test_support.h"

namespace doridoraz::roomtest {
namespace {

using Strings = std::vector<std::string>;

// Only engine calls with these names are compared, so other engine traffic from the fixture does
// not affect the expected lists.
const Strings kViewCalls = {"setDisplayPixel", "setBackgroundView", "setLocalView", "setRemoteView", "startPreview",
                            "stopPreview"};

// Compares pointers among the direct subviews only, so deeper nesting does not count.
bool isSubviewOf(const std::shared_ptr<View>& view, const View& parent) {
  for (const auto& subview : parent.subviews()) {
    if (subview == view) {
      return true;
    }
  }
  return false;
}

// The render views with the real engine kit over a recording engine and the service core faked.
class VideoRenderViewTest : public RoomTest {
 protected:
  Strings viewCalls() const { return engineCallsNamed(kViewCalls); }
  // With chatType 2 the local factory takes the call branch, and the room is cleared so nothing
  // registers with it.
  void becomeVideoCall() {
    host_->setChatType(2);
    host_->setVideoRoom(nullptr);
  }
};

TEST_F(VideoRenderViewTest, BackgroundViewFitsTheMixedVideoAndHandsItToTheEngine) {
  struct Case {
    Rect frame;
    double left;
    double top;
    Rect inner;
    std::string displayPixel;
  };
  // Both cases keep the room's 368:640 shape. For 1280 by 720, 720/640 = 1.125 gives 414 by 720
  // and bars of (1280-414)/2 = 433. In the tall frame the width limits, giving 360 by about 626.1
  // with bars of about 87 above and below.
  const Case kCases[] = {
      {makeRect(0, 0, 1280, 720), 433.0, 0.0, makeRect(433, 0, 414, 720), "setDisplayPixel(414,720)"},
      {makeRect(10, 20, 360, 800), 0.0, (800.0 - 640.0 * 360.0 / 368.0) / 2.0,
       makeRect(0, (800.0 - 640.0 * 360.0 / 368.0) / 2.0, 360, 640.0 * 360.0 / 368.0), "setDisplayPixel(360,626)"},
  };
  auto room = makeVideoRoom("room-1", 368, 640);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.displayPixel);
    // Cleared per case so each case checks only the calls of its own factory run.
    engine_.calls.clear();
    auto view = VideoRenderView::initBackgroundRenderViewWithFrame(c.frame);
    EXPECT_EQ((Strings{c.displayPixel, "setBackgroundView(1)"}), viewCalls());
    // The second case's origin (10,20) stays on the carrier; the inner picture's position is
    // relative to it and starts at 0 across.
    EXPECT_EQ(c.frame, view->frame());
    EXPECT_EQ(Color::black(), view->backgroundColor());
    EXPECT_DOUBLE_EQ(c.left, view->blackBgLeftX());
    EXPECT_DOUBLE_EQ(c.top, view->blackBgTopY());
    ASSERT_TRUE(view->bgRtcVideoView());
    EXPECT_DOUBLE_EQ(c.inner.minX(), view->bgRtcVideoView()->frame().minX());
    EXPECT_DOUBLE_EQ(c.inner.minY(), view->bgRtcVideoView()->frame().minY());
    EXPECT_DOUBLE_EQ(c.inner.width(), view->bgRtcVideoView()->frame().width());
    EXPECT_DOUBLE_EQ(c.inner.height(), view->bgRtcVideoView()->frame().height());
    EXPECT_TRUE(isSubviewOf(view->bgRtcVideoView(), *view));
    EXPECT_EQ(view, room->bgVideoRenderView());
    EXPECT_FALSE(view->rtcLocalVideoView());
  }
}

TEST_F(VideoRenderViewTest, BackgroundViewOfARoomWithoutAVideoSizeFillsTheFrame) {
  auto room = makeVideoRoom("room-1", 0, 0);
  auto view = VideoRenderView::initBackgroundRenderViewWithFrame(makeRect(0, 0, 375, 667));
  EXPECT_EQ((Strings{"setDisplayPixel(375,667)", "setBackgroundView(1)"}), viewCalls());
  EXPECT_EQ(0.0, view->blackBgLeftX());
  EXPECT_EQ(0.0, view->blackBgTopY());
  EXPECT_EQ(makeRect(0, 0, 375, 667), view->bgRtcVideoView()->frame());
}

TEST_F(VideoRenderViewTest, OwnViewInAVideoRoomRestartsThePreviewOnTheFittedPicture) {
  auto room = makeVideoRoom("room-1", 368, 640);
  // The preview runs already (an earlier own view).
  ASSERT_TRUE(kit_->startPreview());
  // Cleared after the earlier start so the check sees only the factory's calls.
  engine_.calls.clear();
  auto view = VideoRenderView::initLocalRenderViewWithFrame(makeRect(5, 5, 1280, 720));
  // The preview is stopped before the view changes and started again on it.
  EXPECT_EQ((Strings{"setDisplayPixel(414,720)", "stopPreview()", "setLocalView(1)", "startPreview()"}), viewCalls());
  ASSERT_TRUE(view->rtcLocalVideoView());
  // The carrier's origin 5,5 does not move the inner view: it sits at the fitted 433,0 in the
  // carrier's coordinates.
  EXPECT_EQ(makeRect(433, 0, 414, 720), view->rtcLocalVideoView()->frame());
  // The room branch pairs 1 with kRoomMode, 1; the call test below expects 1 with 2.
  EXPECT_EQ(std::make_pair(1, 1), view->rtcLocalVideoView()->contentModeExtern());
  EXPECT_TRUE(isSubviewOf(view->rtcLocalVideoView(), *view));
  EXPECT_EQ(view, room->myselfRenderView());
  // The bars belong to the background view only.
  EXPECT_EQ(0.0, view->blackBgLeftX());
}

TEST_F(VideoRenderViewTest, OwnAndRemoteViewsOfAVideoCallFillTheView) {
  becomeVideoCall();
  auto local = VideoRenderView::initLocalRenderViewWithFrame(makeRect(0, 0, 120.7, 160.2));
  // 120.7 by 160.2 reaches the engine as 120,160, and a call sends no stopPreview before
  // setLocalView.
  EXPECT_EQ((Strings{"setDisplayPixel(120,160)", "setLocalView(1)", "startPreview()"}), viewCalls());
  engine_.calls.clear();
  auto remote = VideoRenderView::initRemoteRenderViewWithFrame(makeRect(0, 0, 375, 667));
  EXPECT_EQ((Strings{"setDisplayPixel(375,667)", "setRemoteView(1,)"}), viewCalls());
  for (const auto& [view, inner] : {std::make_pair(local, local->rtcLocalVideoView()),
                                    std::make_pair(remote, remote->rtcRemoteVideoView())}) {
    ASSERT_TRUE(inner);
    EXPECT_EQ(makeRect(0, 0, view->frame().width(), view->frame().height()), inner->frame());
    EXPECT_EQ(std::make_pair(1, 2), inner->contentModeExtern());
    EXPECT_TRUE(inner->clipsToBounds());
    EXPECT_TRUE(isSubviewOf(inner, *view));
  }
}

// The remote factory returns a plain view for anything but a video call, and chatType 1 does the
// same for the local one. Neither reaches the engine or registers with the room.
TEST_F(VideoRenderViewTest, ViewsOfAnotherConversationArePlainAndReachNoEngine) {
  auto room = makeVideoRoom("room-1");
  auto remote = VideoRenderView::initRemoteRenderViewWithFrame(makeRect(0, 0, 375, 667));
  EXPECT_FALSE(remote->rtcRemoteVideoView());
  EXPECT_TRUE(remote->subviews().empty());
  host_->setChatType(1);
  auto local = VideoRenderView::initLocalRenderViewWithFrame(makeRect(0, 0, 375, 667));
  EXPECT_FALSE(local->rtcLocalVideoView());
  EXPECT_TRUE(local->subviews().empty());
  EXPECT_EQ(Strings{}, viewCalls());
  EXPECT_FALSE(room->myselfRenderView());
}

TEST_F(VideoRenderViewTest, FrameChangesMoveTheOwnAndRemoteViewsButNotTheMixedPicture) {
  auto room = makeVideoRoom("room-1", 368, 640);
  auto background = VideoRenderView::initBackgroundRenderViewWithFrame(makeRect(0, 0, 1280, 720));
  auto own = VideoRenderView::initLocalRenderViewWithFrame(makeRect(0, 0, 1280, 720));
  // Resizing the background leaves bgRtcVideoView at its first fit with the bar unchanged. The own
  // view's inner view follows the new size at the origin, whatever the carrier's origin.
  background->setFrame(makeRect(0, 0, 640, 360));
  own->setFrame(makeRect(30, 40, 640, 360));
  EXPECT_EQ(makeRect(433, 0, 414, 720), background->bgRtcVideoView()->frame());
  EXPECT_EQ(433.0, background->blackBgLeftX());
  EXPECT_EQ(makeRect(0, 0, 640, 360), own->rtcLocalVideoView()->frame());
  EXPECT_EQ(makeRect(30, 40, 640, 360), own->frame());
}

TEST_F(VideoRenderViewTest, SubTemplateViewCarriesTheHostsViewAtItsOrigin) {
  auto hostView = std::make_shared<View>(makeRect(50, 60, 90, 160));
  Participant member;
  member.uuid = "U-2";
  // The carrier takes hostView's frame 50,60,90,160, and hostView moves to 0,0 inside it.
  auto carrier = VideoRenderView::initSubTemplateRenderViewWithView_withParticipant(hostView, member);
  EXPECT_EQ(makeRect(50, 60, 90, 160), carrier->frame());
  EXPECT_EQ(makeRect(0, 0, 90, 160), hostView->frame());
  EXPECT_EQ(carrier, hostView->superview());
  EXPECT_EQ(hostView, carrier->topSubTemplateView());
  EXPECT_EQ(member, carrier->participant());

  // With no view the participant is dropped too, and no engine call is made.
  auto empty = VideoRenderView::initSubTemplateRenderViewWithView_withParticipant(nullptr, member);
  EXPECT_EQ(Rect{}, empty->frame());
  EXPECT_TRUE(empty->subviews().empty());
  EXPECT_FALSE(empty->participant());
  EXPECT_EQ(Strings{}, viewCalls());
}

}  // namespace
}  // namespace doridoraz::roomtest
