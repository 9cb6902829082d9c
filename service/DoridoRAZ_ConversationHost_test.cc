/*
 * Checks, through the DoridoRAZTest fixture, that the host installed at start-up reads the
 * façade's live state and writes back into it. It also checks that the call delegate is held only
 * weakly, that a missing channel id joins nothing and clears the called-action flag, and that
 * after destroy() no engine kit is handed out.
 */
#include "service/DoridoRAZ_ConversationHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calls/CallDelegate.h"
#include "calls/ConversationHost.h"
#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {
namespace {

// The calls and rooms see the façade itself, from its start-up on, and what they write through it the façade keeps.
TEST_F(DoridoRAZTest, CallsAndRoomsSeeTheFacadeThroughTheInstalledHost) {
  // Before any sign-in, each reader answers "none".
  const std::shared_ptr<ConversationHost> host = conversationHost();
  ASSERT_NE(nullptr, host);
  EXPECT_EQ(std::nullopt, host->rtcIdString());  // nobody signed in yet
  EXPECT_EQ(nullptr, host->paramter());
  EXPECT_EQ(nullptr, host->call());
  EXPECT_EQ(nullptr, host->audioRoom());
  EXPECT_EQ(nullptr, host->videoRoom());

  // After becomeAvailable("alice"), the host hands out the façade's own token and engine kit
  // pointers, not copies of them.
  becomeAvailable("alice");
  EXPECT_EQ(std::optional<std::string>("alice"), host->rtcIdString());
  EXPECT_EQ(facade_.paramter(), host->paramter());
  EXPECT_NE(nullptr, host->vexoEngineKit());
  EXPECT_EQ(facade_.vexoEngineKit(), host->vexoEngineKit());
  EXPECT_EQ(2, host->rtcState());
  EXPECT_EQ(DoridoRAZ::settings().appKey, host->appKey());

  // Each setter lands in the façade itself. rtcState is set back to 2 afterwards so the later
  // steps see the signed-in value again.
  host->setRtcState(3);
  EXPECT_EQ(3, facade_.rtcState());
  host->setRtcState(2);
  host->setHasCalledAction(true);
  EXPECT_TRUE(facade_.hasCalledAction());
  EXPECT_TRUE(host->hasCalledAction());
  host->setInternetQuality(2);
  EXPECT_EQ(2, facade_.internetQuality());
  // -1 passes through unchanged: the host does no range check on the quality.
  host->setInternetQuality(-1);
  EXPECT_EQ(-1, facade_.internetQuality());
  host->setListVersion(7);
  EXPECT_EQ(7, facade_.listVersion());
  EXPECT_EQ("", host->doridoRazType());
}

TEST_F(DoridoRAZTest, TheHostHandsOutTheCallDelegateOnlyWhileTheHostKeepsIt) {
  auto delegate = std::make_shared<CallDelegate>();
  facade_.setCallDelegate(delegate);
  EXPECT_EQ(delegate, conversationHost()->callDelegate());
  // Dropping the test's only strong reference makes the host's answer null, since neither the host
  // nor the façade owns the delegate.
  delegate.reset();
  EXPECT_EQ(nullptr, conversationHost()->callDelegate());
}

TEST_F(DoridoRAZTest, AChannelIdTheEngineCouldNotMakeJoinsNothingAndMarksTheRequestNotSent) {
  becomeAvailable("alice");
  facade_.setHasCalledAction(true);
  conversationHost()->userWillJoinChannelWithChannelId(std::nullopt);
  // step() runs the queued main-thread work before the flag and the log are checked.
  step();
  EXPECT_FALSE(facade_.hasCalledAction());
  EXPECT_TRUE(logs_->waitForLines("channelId为空"));
}

TEST_F(DoridoRAZTest, TheEngineSetUpIsForgottenByDestroySoNoCallReachesAReleasedKit) {
  becomeAvailable("alice");
  ASSERT_NE(nullptr, conversationHost()->vexoEngineKit());
  // After destroy() and one step, the host answers nullptr for the engine kit even though the
  // façade object still exists.
  facade_.destroy();
  step();
  EXPECT_EQ(nullptr, conversationHost()->vexoEngineKit());
}

}  // namespace
}  // namespace doridoraz
