/*
 * Tests the manager's signaling paths against the harness's mock engine and recording kit.
 * HandOffKit takes the kit's hand-off slot and keeps each hand-off with its two blocks, so a test
 * can answer at once through reply or call the blocks later by hand. drainTasks is the barrier: a
 * deferred join queued behind any resends, so the counts checked after it already include them.
 * The receive tests feed compressed, plain, broken and oversized bytes and check what the engine
 * gets and which lines the kit logs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/MFZLibUtils.h"
#include "bridge/VexoManager.h"
#include "engine/vexo_log.h"
#include "testing/bridge/VexoManager_test_support.h"

namespace doridoraz {
namespace {

using managertest::ManagerHarness;
using managertest::Signal;
using managertest::Trace;
using testing::_;
using testing::Invoke;
using testing::Return;

// An opaque payload: the sending side only carries it, so the tests compare it byte for byte.
const std::vector<uint8_t> kPayload = {0x78, 0xDA, 0x01, 0x02, 0x00, 0xFF};

// One hand-off as the kit received it.
struct HandOff {
  std::string cmd;
  std::shared_ptr<const VexoSignalingHandOff> param;
  VexoSignalingSuccessBlock onSuccess;
  VexoSignalingErrorBlock onError;
};

// A kit that keeps every hand-off and answers it with reply (on the handing thread) when one is set. Made before the
// harness, so that it outlives the manager's loop thread.
class HandOffKit {
 public:
  void attach(managertest::RecordingKit& kit) {
    kit.delegate->onSendingSignalingMessage_param_onSuccess_onError =
        [this](const std::string& cmd, std::shared_ptr<const VexoSignalingHandOff> param, VexoSignalingSuccessBlock ok,
               VexoSignalingErrorBlock error) {
          // The blocks are kept in the stored copy, so a later fail(kit.handOffs()[i]) answers
          // through the very blocks the manager built for that hand-off.
          HandOff handOff{cmd, std::move(param), std::move(ok), std::move(error)};
          std::function<void(HandOff&)> answer;
          {
            std::lock_guard<std::mutex> lock(mu_);
            handOffs_.push_back(handOff);
            // reply is read under the lock but called after it is released, so the lock is not
            // held while the manager handles the answer.
            answer = reply;
          }
          // The trace holds one request id per hand-off, and its waitFor is how tests block until
          // a number of hand-offs, resends included, have arrived.
          trace.add(handOff.param ? handOff.param->requestId : "");
          if (answer) {
            answer(handOff);
          }
        };
  }

  std::vector<HandOff> handOffs() {
    std::lock_guard<std::mutex> lock(mu_);
    return handOffs_;
  }

  // Set before the first hand-off.
  std::function<void(HandOff&)> reply;
  Trace trace;

 private:
  std::mutex mu_;
  std::vector<HandOff> handOffs_;
};

// Both Json values are ignored by the manager's error block, so empty ones are enough.
void fail(HandOff& handOff) { handOff.onError(Json::Value(), Json::Value()); }

// Runs a deferred task behind everything queued so far and waits for it: a join on the mock engine.
void drainTasks(ManagerHarness& harness) {
  Signal ran;
  // The manager defers this join to its loop, so the engine sees it only after every task queued
  // before it, resends included.
  EXPECT_CALL(harness.engine, joinChannel("drain")).WillOnce(Invoke([&](const std::string&) {
    ran.notify();
    return 0;
  }));
  harness.manager->joinChannel("drain");
  EXPECT_TRUE(ran.wait());
}

TEST(VexoManagerSignalingTest, HandsTheRecordToTheKitWithTheCommandBeside) {
  HandOffKit kit;
  ManagerHarness harness;
  kit.attach(harness.kit);
  harness.manager->onSendingSignalingMessage("call", "c1", "42", "bob", kPayload.data(),
                                             static_cast<int>(kPayload.size()));
  const auto handOffs = kit.handOffs();
  ASSERT_EQ(1u, handOffs.size());
  EXPECT_EQ("call", handOffs[0].cmd);
  EXPECT_EQ("42", handOffs[0].param->requestId);
  EXPECT_EQ("c1", handOffs[0].param->channelId);
  EXPECT_EQ("bob", handOffs[0].param->fansId);
  EXPECT_EQ(kPayload, handOffs[0].param->data);
  // onSendingSignalingMessage sets no timeout, so 2 comes from the record type itself.
  EXPECT_EQ(2, handOffs[0].param->timeout);
}

TEST(VexoManagerSignalingTest, AMessageThatAlwaysFailsIsHandedOverSevenTimesWithTheSameRecord) {
  HandOffKit kit;
  ManagerHarness harness;
  // The resends run as loop tasks, and this test needs them to run.
  harness.startSession();
  kit.attach(harness.kit);
  kit.reply = fail;
  harness.manager->onSendingSignalingMessage("joinChannel", "c1", "7", "", kPayload.data(),
                                             static_cast<int>(kPayload.size()));
  // Failures 1 to 6 are each below the limit of 7 and post a resend, and failure 7 returns early:
  // 7 hand-offs in all.
  EXPECT_EQ(7u, kit.trace.waitFor(7).size());
  // The seventh failure queued nothing: a task queued after it runs with no eighth hand-off before it.
  drainTasks(harness);
  const auto handOffs = kit.handOffs();
  ASSERT_EQ(7u, handOffs.size());
  for (const HandOff& handOff : handOffs) {
    EXPECT_EQ("joinChannel", handOff.cmd);
    // Each resend carries the first record through taskInfo.param, so the pointers are equal.
    EXPECT_EQ(handOffs[0].param, handOff.param);  // shared, never copied
  }
  EXPECT_EQ("7", handOffs[0].param->requestId);
  EXPECT_EQ(kPayload, handOffs[0].param->data);
  // Nothing erases a count that ends in failure, so it stays at the limit.
  EXPECT_EQ(7, harness.manager->signalingFailureCount("7"));
}

TEST(VexoManagerSignalingTest, ASuccessResetsTheFailureCount) {
  HandOffKit kit;
  int answered = 0;
  ManagerHarness harness;
  harness.startSession();
  kit.attach(harness.kit);
  kit.reply = [&](HandOff& handOff) {
    // Answers 1 to 3 fail and raise the count to 3. The fourth succeeds and erases the entry, so
    // the count reads 0 after 4 hand-offs.
    if (++answered <= 3) {
      fail(handOff);
    } else {
      handOff.onSuccess();
    }
  };
  harness.manager->onSendingSignalingMessage("call", "c1", "9", "bob", kPayload.data(),
                                             static_cast<int>(kPayload.size()));
  kit.trace.waitFor(4);
  drainTasks(harness);
  EXPECT_EQ(4u, kit.handOffs().size());
  EXPECT_EQ(0, harness.manager->signalingFailureCount("9"));

  // A later failure of the same message starts again at one.
  kit.reply = nullptr;
  // With reply cleared, the resend this failure posts (1 is below 7) is recorded but never
  // answered, so the count stays at 1.
  fail(kit.handOffs().back());
  EXPECT_EQ(1, harness.manager->signalingFailureCount("9"));
}

TEST(VexoManagerSignalingTest, MessagesCountTheirFailuresApart) {
  HandOffKit kit;
  ManagerHarness harness;
  kit.attach(harness.kit);
  // Counts are keyed by seqId alone, so "1" and "2" count apart even though they share a channel.
  harness.manager->onSendingSignalingMessage("call", "c1", "1", "bob", kPayload.data(), 1);
  harness.manager->onSendingSignalingMessage("sdp", "c1", "2", "", kPayload.data(), 1);
  auto handOffs = kit.handOffs();
  fail(handOffs[0]);
  fail(handOffs[0]);
  fail(handOffs[1]);
  EXPECT_EQ(2, harness.manager->signalingFailureCount("1"));
  EXPECT_EQ(1, harness.manager->signalingFailureCount("2"));
}

TEST(VexoManagerSignalingTest, BlocksCalledAfterTheManagerIsDeletedDoNothing) {
  HandOffKit kit;
  ManagerHarness harness;
  kit.attach(harness.kit);
  harness.manager->onSendingSignalingMessage("call", "c1", "5", "bob", kPayload.data(), 1);
  // The copy keeps the blocks alive past the manager. They hold it only weakly and act only while
  // it is still VexoManager::current().
  HandOff kept = kit.handOffs().at(0);
  VexoManager_deleteInstance();

  // A new manager for the same kit: the old blocks must neither resend nor touch it.
  harness.manager = VexoManager_getInstance({"user-1", "", "norvel", "device-1"}, harness.kit.protocol);
  harness.startSession();
  // A new manager is current now, so runningManager yields null for the old blocks. Neither block
  // resends or counts, even for the same seqId.
  fail(kept);
  kept.onSuccess();
  drainTasks(harness);
  EXPECT_EQ(1u, kit.handOffs().size());
  EXPECT_EQ(0, harness.manager->signalingFailureCount("5"));
}

TEST(VexoManagerSignalingTest, AKitWithoutTheHandOffLosesTheMessageQuietly) {
  ManagerHarness harness;
  // A null slot makes handOffSignaling return before any block exists, so no failure can ever be
  // counted.
  harness.kit.delegate->onSendingSignalingMessage_param_onSuccess_onError = nullptr;
  harness.manager->onSendingSignalingMessage("call", "c1", "5", "bob", kPayload.data(), 1);
  EXPECT_EQ(0, harness.manager->signalingFailureCount("5"));
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Keeps, in lines, every engine log line that reaches the harness's kit from now on.
void recordKitLog(ManagerHarness& harness, Trace& lines) {
  // The callback keeps a reference to lines. Callers declare their Trace before the harness so
  // that it outlives the kit.
  harness.kit.delegate->onVexoLog_logInfo = [&lines](int32_t, const std::string& line) { lines.add(line); };
  vexo_set_logcallback_available(true);
}

// The lines that contain text.
std::vector<std::string> linesWith(Trace& lines, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : lines.entries()) {
    if (line.find(text) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(VexoManagerSignalingTest, InflatesReceivedMessagesAndFallsBackToTheBytesAsTheyCame) {
  const std::string json = R"({"api":"answered","data":{"channelId":"c1"}})";
  std::vector<uint8_t> truncated = *MFZLibUtils::dataUseZLibCompressWithData(bytesOf(json));
  // Half a zlib stream fails to inflate with an error other than kPastBound, so the manager falls
  // back to the received bytes.
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> received;
    std::string given;
  };
  const std::vector<Case> cases = {
      {"compressed", *MFZLibUtils::dataUseZLibCompressWithData(bytesOf(json)), json},
      {"plain text", bytesOf(json), json},
      {"neither zlib nor UTF-8", {0xFF, 0xFE, 0x00}, ""},
      {"truncated stream", truncated, ""},
  };
  ManagerHarness harness;
  harness.startSession();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_CALL(harness.engine, onRecvSignalingMessage(c.given)).Times(1);
    harness.manager->onRecvSignalingMessage(c.received);
    // Clearing after each case makes each expectation check only the call made for its own case.
    testing::Mock::VerifyAndClearExpectations(&harness.engine);
  }
}

// A message that inflates past the bound is dropped with one line, not taken for plain text.
TEST(VexoManagerSignalingTest, DropsAReceivedMessageThatInflatesPastTheBound) {
  Trace lines;
  ManagerHarness harness;
  harness.startSession();
  recordKitLog(harness, lines);
  // A real message padded with blanks, which a few KiB carry compressed.
  const std::string message = R"({"api":"sdp","data":{"channelId":"c1"}})";
  const size_t bound = MFZLibUtils::maxInflatedBytes();
  const std::string atBound = message + std::string(bound - message.size(), ' ');
  EXPECT_CALL(harness.engine, onRecvSignalingMessage(atBound)).Times(1);
  harness.manager->onRecvSignalingMessage(*MFZLibUtils::dataUseZLibCompressWithData(bytesOf(atBound)));
  testing::Mock::VerifyAndClearExpectations(&harness.engine);

  const auto pastBound = *MFZLibUtils::dataUseZLibCompressWithData(bytesOf(atBound + " "));
  // The compressed input stays small, so the drop comes from the inflated size and not from the
  // size received.
  EXPECT_LT(pastBound.size(), 16'384u);
  EXPECT_CALL(harness.engine, onRecvSignalingMessage(_)).Times(0);
  harness.manager->onRecvSignalingMessage(pastBound);
  const std::vector<std::string> dropLines = linesWith(lines, "onRecvSignalingMessage dropped");
  ASSERT_EQ(1u, dropLines.size());
  // The text after "it" is the inflate result's message, which names the bound in bytes.
  EXPECT_NE(std::string::npos,
            dropLines[0].find("onRecvSignalingMessage dropped, it inflates past " + std::to_string(bound) + " bytes"));
}

// Without a session there is no engine in use, so the manager returns before inflating.
TEST(VexoManagerSignalingTest, DropsReceivedMessagesWithoutASession) {
  ManagerHarness harness;
  EXPECT_CALL(harness.engine, onRecvSignalingMessage(_)).Times(0);
  harness.manager->onRecvSignalingMessage(bytesOf("{}"));
}

TEST(VexoManagerSignalingTest, LogsReceivedMessagesWithoutCredentialsAndHandsThemOnUnchanged) {
  Trace lines;
  ManagerHarness harness;
  harness.startSession();
  recordKitLog(harness, lines);
  const std::string json =
      R"({"api":"joinChannel","data":{"turnServers":[{"address":"turn:a:1","username":"u","password":"s3cret"}],)"
      R"("iceServers":[{"credential":"c0ffee"}]}})";
  EXPECT_CALL(harness.engine, onRecvSignalingMessage(json)).Times(1);
  harness.manager->onRecvSignalingMessage(*MFZLibUtils::dataUseZLibCompressWithData(bytesOf(json)));
  for (const std::string& line : lines.entries()) {
    EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
    EXPECT_EQ(std::string::npos, line.find("c0ffee")) << line;
  }
  // One info line, whose start is left intact while the secrets in it are hidden.
  EXPECT_EQ(1u, linesWith(lines, R"(onRecvSignalingMessage 3 [{"api":"joinChannel")").size());
}

}  // namespace
}  // namespace doridoraz
