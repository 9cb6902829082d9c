#include "engine/vexo_get_4g_phonenumber.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/vexo_get_4g_phone_number_callback.h"
#include "engine/vexo_get_4g_phonenumber_lookups.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "testing/engine/engine_test_support.h"
#include "testing/engine/loopback_tcp_server.h"
#include "testing/engine/recording_probe_sockets.h"
#include "testing/thread_start_blocker.h"

namespace doridoraz {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Collects every reply text the lookup's thread hands over, so that a test can wait for a count of
// them and then compare the texts.
class RecordingNumberCallback final : public VexoGet4gPhoneNumberCallback {
 public:
  void onGet4gPhoneNumberResult(const std::string& result) override { results_.add(result); }
  bool waitForResults(size_t count) { return results_.waitForCount(count); }
  std::vector<std::string> results() { return results_.lines(); }

 private:
  LineRecorder results_;
};

// Builds lookup parameters; request has a default text for the tests that only need something
// sent.
VexoGet4GPhoneNumberParams params(const std::string& address, int port, const std::string& request = "msisdn?") {
  VexoGet4GPhoneNumberParams p;
  p.serverAddress = address;
  p.serverPort = port;
  p.request = request;
  return p;
}

class VexoGet4gPhoneNumberTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each engine log line reaches the recorder as "<level> <line>", the level as the number the
    // hook receives, so tests can check both.
    VexoPlatform::update([this](VexoPlatformHooks& hooks) {
      hooks.on_vexo_log_callback = [this](uint32_t level, const std::string& line) {
        logLines_.add(std::to_string(level) + " " + line);
      };
    });
    // Lines reach the hook only while the callback switch is on; with the console off as well,
    // test output stays quiet.
    vexo_set_logcallback_available(true);
    VexoSetConsoleLogSwitch(false);
  }
  // Empty hooks replace the ones SetUp installed, which capture this fixture.
  void TearDown() override { VexoPlatform::install({}); }

  // Long time-outs by default: a lookup that is answered, or refused, never waits for them.
  std::unique_ptr<VexoGet4gPhoneNumber> startLookup(const VexoGet4GPhoneNumberParams& p,
                                                    VexoGet4gPhoneNumber::Timeouts timeouts = kLong) {
    // Loopback is allowed because every server in these tests listens on 127.0.0.1.
    auto lookup = std::make_unique<VexoGet4gPhoneNumber>(timeouts, /*allowLoopback=*/true);
    lookup->setCallback(&callback_);
    // An address refused before connecting also answers 0, so this check alone does not show that
    // a connection was tried.
    EXPECT_EQ(0, lookup->get4gPhoneNumber(p));
    return lookup;
  }
  // Waits for a log line holding text; the line, or nothing when the deadline passes.
  std::optional<std::string> waitForLogLine(const std::string& text) {
    // The first line holding text is taken, and it may be an earlier line than the one that ended
    // the wait.
    if (!logLines_.waitForContaining(text, 1)) {
      return std::nullopt;
    }
    return lineWith(text);
  }
  // The first log line holding text, as "<level> <line>"; empty when none does.
  std::string lineWith(const std::string& text) {
    const std::vector<std::string> found = logLines_.linesContaining(text);
    // An empty string means no match; a recorded line is never empty, since it starts with its
    // level.
    return found.empty() ? std::string() : found.front();
  }
  bool logged(const std::string& text) { return !lineWith(text).empty(); }

  // kShort lets a silent server's time-out come within a fraction of a second; kLong lies far past
  // any deadline a test waits for.
  static constexpr VexoGet4gPhoneNumber::Timeouts kShort{milliseconds(300), milliseconds(300)};
  static constexpr VexoGet4gPhoneNumber::Timeouts kLong{seconds(60), seconds(60)};

  RecordingNumberCallback callback_;
  LineRecorder logLines_;
};

TEST_F(VexoGet4gPhoneNumberTest, SendsTheRequestAndHandsTheReplyToTheCallback) {
  // The server answers each request with "reply-1", which is 7 bytes long: the "<7 bytes>" in the
  // log line checked below.
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, "reply-1");
  auto lookup = startLookup(params("127.0.0.1", server.port(), "GET msisdn"));
  ASSERT_TRUE(callback_.waitForResults(1));
  // Destroying the lookup joins its thread, so every line it logs has arrived before the log
  // checks below.
  lookup.reset();
  EXPECT_EQ(std::vector<std::string>{"reply-1"}, callback_.results());
  EXPECT_EQ(std::vector<std::string>{"GET msisdn"}, server.requests());
  const std::string request = lineWith("VexoGet4gPhoneNumber::get4gPhoneNumber server:");
  // The recorded line starts with the level number: 20000 for this INFO line, 30000 for the WARN
  // line below.
  EXPECT_EQ(0u, request.find("20000 ")) << request;
  EXPECT_NE(std::string::npos, request.find("INFO : [VEXO] VexoGet4gPhoneNumber::get4gPhoneNumber server:127.0.0.1 " +
                                            std::to_string(server.port()) + " GET msisdn\n"))
      << request;
  EXPECT_TRUE(logged("VexoGet4gPhoneNumber::get4gPhoneNumberThread Connected\n"));
  // The reply holds the user's phone number: the log gives its length alone.
  const std::string reply = lineWith("VexoGet4gPhoneNumber::get4gPhoneNumberThread recv, ");
  EXPECT_EQ(0u, reply.find("30000 ")) << reply;
  EXPECT_NE(std::string::npos,
            reply.find("WARN : [VEXO] VexoGet4gPhoneNumber::get4gPhoneNumberThread recv, <7 bytes>\n"))
      << reply;
  // The reply text must appear in no log line at all.
  EXPECT_FALSE(logged("reply-1"));
}

TEST_F(VexoGet4gPhoneNumberTest, ReadsAtMost49999BytesOfALongReply) {
  // A repeating a-to-z pattern, so the compare below shows that the text handed over is the first
  // 49999 bytes, in order.
  std::string reply(60000, 'x');
  for (size_t i = 0; i < reply.size(); ++i) {
    reply[i] = static_cast<char>('a' + i % 26);
  }
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, reply);
  auto lookup = startLookup(params("127.0.0.1", server.port()));
  ASSERT_TRUE(callback_.waitForResults(1));
  const std::string text = callback_.results()[0];
  EXPECT_EQ(49999u, text.size());
  EXPECT_EQ(reply.substr(0, text.size()), text);
}

TEST_F(VexoGet4gPhoneNumberTest, APeerClosingWithoutAReplyGivesAnEmptyText) {
  // A peer that closes without answering still produces a callback, with a reply of no bytes.
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kClose);
  auto lookup = startLookup(params("127.0.0.1", server.port()));
  ASSERT_TRUE(callback_.waitForResults(1));
  EXPECT_EQ(std::vector<std::string>{""}, callback_.results());
}

TEST_F(VexoGet4gPhoneNumberTest, ASilentServerEndsTheLookupAfterTheReplyTimeoutWithoutACallback) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kSilent);
  const auto start = std::chrono::steady_clock::now();
  // The 300 ms reply time-out ends this wait, hence the check that at least that much time passed.
  auto lookup = startLookup(params("127.0.0.1", server.port()), kShort);
  const auto line = waitForLogLine("recv_packet: select timeout :");
  ASSERT_TRUE(line.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShort.reply);
  // 40000 is the level number of this ERROR line; it ends in two line ends, one from the message
  // itself and one the log adds after every message.
  EXPECT_EQ(0u, line->find("40000 "));
  EXPECT_EQ("ERROR: [VEXO] VexoGet4gPhoneNumber::get4gPhoneNumberThread recv_packet: select timeout :0\n\n",
            line->substr(line->find("ERROR")));
  lookup.reset();
  EXPECT_TRUE(callback_.results().empty());
  // The request went out before the wait for a reply began, so the server saw exactly one.
  EXPECT_EQ(1u, server.requests().size());
}

TEST_F(VexoGet4gPhoneNumberTest, FailsToConnectWithoutACallback) {
  struct Case {
    std::string address;
    int port;
  };
  const int refused = refusingPort();
  // Every case here, including a name that is not a dotted address and the ports 0, 70000 and -1,
  // answers 0 and ends in the same connect-failed line from the lookup's thread, naming the
  // address and port as given.
  for (const Case& c : {Case{"127.0.0.1", refused}, Case{"not-an-address", 3578}, Case{"127.0.0.1", 0},
                        Case{"127.0.0.1", 70000}, Case{"127.0.0.1", -1}}) {
    SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
    auto lookup = startLookup(params(c.address, c.port));
    EXPECT_TRUE(waitForLogLine("VexoGet4gPhoneNumber::get4gPhoneNumberThread connect " + c.address + ":" +
                               std::to_string(c.port) + " failed.\n"));
  }
  // No case reaches the callback.
  EXPECT_TRUE(callback_.results().empty());
}

TEST_F(VexoGet4gPhoneNumberTest, AConnectThatIsNeverAnsweredGivesUpAfterTheConnectTimeout) {
  // Connects to this listener are never answered, so only the 200 ms connect time-out can end the
  // wait; finishing within 10 seconds, far below the 60-second reply time-out, shows the connect
  // timer was the one used.
  NeverAcceptingListener listener;
  const auto start = std::chrono::steady_clock::now();
  auto lookup = startLookup(params("127.0.0.1", listener.port()), {milliseconds(200), seconds(60)});
  EXPECT_TRUE(waitForLogLine("connect 127.0.0.1:" + std::to_string(listener.port()) + " failed."));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  lookup.reset();
  EXPECT_TRUE(callback_.results().empty());
}

TEST_F(VexoGet4gPhoneNumberTest, GoingAwayCancelsAWaitingLookupAtOnce) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kSilent);
  auto lookup = startLookup(params("127.0.0.1", server.port()), kLong);
  // Waiting until the request has arrived puts the lookup in its wait for the reply before it is
  // destroyed.
  ASSERT_TRUE(server.waitForRequests(1));
  const auto start = std::chrono::steady_clock::now();
  // The destructor's cancel wakes that wait; against a 60-second time-out, ending within 10
  // seconds with no select time-out line shows that the cancel ended it.
  lookup.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  EXPECT_TRUE(callback_.results().empty());
  EXPECT_FALSE(logged("select timeout"));
}

TEST_F(VexoGet4gPhoneNumberTest, TakesOneRequestPerLookup) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, "reply-1");
  auto lookup = startLookup(params("127.0.0.1", server.port()));
  // A second call on the same object answers -1 while the first lookup goes on; one reply comes
  // back in all.
  EXPECT_EQ(-1, lookup->get4gPhoneNumber(params("127.0.0.1", server.port())));
  ASSERT_TRUE(callback_.waitForResults(1));
  lookup.reset();
  EXPECT_EQ(1u, callback_.results().size());
}

TEST_F(VexoGet4gPhoneNumberTest, RefusesAddressesOfThisDeviceAndItsLinkWithoutConnecting) {
  struct Case {
    const char* address;
    bool allowLoopback;
    const char* refusal;  // "" when the lookup connects
  };
  // Connections go to a stand-in that records them and refuses each: nothing leaves the machine.
  LineRecorder connects;
  // Only the probe opener hook is replaced here, on top of the fixture's log hook.
  VexoPlatform::update([&connects](VexoPlatformHooks& hooks) {
    hooks.openProbeTcpConnection =
        recordingProbeOpener(connects, Result::failure(ECONNREFUSED, "connect: Connection refused"));
  });
  // Loopback passes only with allowLoopback set; link-local is refused even with it, and the
  // unspecified, broadcast and multicast addresses are refused whatever the flag.
  for (const Case& c : {Case{"127.0.0.1", true, ""}, Case{"127.0.0.1", false, "loopback"},
                        Case{"127.3.4.5", false, "loopback"}, Case{"169.254.169.254", false, "link-local"},
                        Case{"169.254.169.254", true, "link-local"}, Case{"0.0.0.0", false, "unspecified"},
                        Case{"255.255.255.255", false, "broadcast"}, Case{"224.0.0.251", false, "multicast"}}) {
    SCOPED_TRACE(std::string(c.address) + (c.allowLoopback ? " with loopback" : ""));
    // Connects recorded before this case, so a refused case can show that it added none.
    const size_t before = connects.lines().size();
    VexoGet4gPhoneNumber lookup(kLong, c.allowLoopback);
    lookup.setCallback(&callback_);
    EXPECT_EQ(0, lookup.get4gPhoneNumber(params(c.address, 8080)));
    const std::string server = std::string(c.address) + ":8080";
    // An empty refusal marks the one case that must connect: its single recorded connect is
    // refused by the hook, which gives the connect-failed line.
    if (*c.refusal == '\0') {
      EXPECT_TRUE(waitForLogLine("connect " + server + " failed."));
      EXPECT_EQ(std::vector<std::string>{server}, connects.linesContaining(server));
    } else {
      // A refused address ends the lookup inside get4gPhoneNumber, so it is finished at once, with
      // no thread to wait for.
      EXPECT_TRUE(lookup.isFinished());
      EXPECT_TRUE(
          logged("VexoGet4gPhoneNumber::get4gPhoneNumber server " + server + " refused: " + c.refusal + " address\n"));
      EXPECT_EQ(before, connects.lines().size());
    }
    // Cleared after each case so that the next case's checks see only its own lines.
    logLines_.clear();
  }
  EXPECT_TRUE(callback_.results().empty());
}

TEST_F(VexoGet4gPhoneNumberTest, AThreadThatCannotStartIsLoggedAndTheProcessGoesOn) {
  // With the threadsafe style the child comes from a fresh run of the test binary, not a plain
  // fork of this process with its threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int port = refusingPort();
  // In the child every thread start fails. Each start answers -1 and logs once, and the failed
  // lookup counts as finished, so the second start replaces it rather than being dropped as
  // running. Hence -1 twice, nothing running and two log lines; _Exit ends the child without
  // running destructors.
  EXPECT_EXIT(
      {
        if (!blockThreadStarts()) {
          // Exit code 2 when thread starts could not be blocked, so the expected code 0 fails to
          // match and the test does not pass unchecked.
          std::_Exit(2);
        }
        VexoGet4gPhoneNumberLookups lookups(&callback_, kLong, /*allowLoopback=*/true);
        const int32_t first = lookups.start(params("127.0.0.1", port));
        const int32_t second = lookups.start(params("127.0.0.1", port));
        std::fprintf(stderr, "results %d %d, running %d, logged %zu\n", first, second, lookups.isRunning() ? 1 : 0,
                     logLines_.countContaining("VexoGet4gPhoneNumber::get4gPhoneNumber could not start the lookup: "));
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "results -1 -1, running 0, logged 2");
}

// The set's tests share the fixture, so its lookups log and report through the same recorders.
class VexoGet4gPhoneNumberLookupsTest : public VexoGet4gPhoneNumberTest {};

TEST_F(VexoGet4gPhoneNumberLookupsTest, RunsOneLookupAtATimeAndDropsTheRequestsMeanwhile) {
  // The silent server holds the first lookup in its 60-second reply wait for the whole test.
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kSilent);
  VexoGet4gPhoneNumberLookups lookups(&callback_, kLong, /*allowLoopback=*/true);
  EXPECT_EQ(0, lookups.start(params("127.0.0.1", server.port())));
  ASSERT_TRUE(server.waitForRequests(1));
  for (int i = 0; i < 3; ++i) {
    // Each request made meanwhile answers -1 with one warning line, and none reaches the server.
    EXPECT_EQ(-1, lookups.start(params("127.0.0.1", server.port())));
  }
  EXPECT_TRUE(lookups.isRunning());
  EXPECT_EQ(3u, logLines_.countContaining("VexoGet4gPhoneNumberLookups::start a lookup is running, request for "
                                          "127.0.0.1:" +
                                          std::to_string(server.port()) + " dropped\n"));
  EXPECT_EQ(1u, server.requests().size());
}

TEST_F(VexoGet4gPhoneNumberLookupsTest, TakesTheNextRequestOnceTheLookupHasEnded) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, "reply-1");
  VexoGet4gPhoneNumberLookups lookups(&callback_, kLong, /*allowLoopback=*/true);
  // Two rounds against one answering server; the second start succeeds only because the first
  // lookup has ended by then.
  for (size_t done = 1; done <= 2; ++done) {
    SCOPED_TRACE(done);
    EXPECT_EQ(0, lookups.start(params("127.0.0.1", server.port())));
    ASSERT_TRUE(callback_.waitForResults(done));
    // The callback comes just before the lookup counts itself finished.
    const auto deadline = std::chrono::steady_clock::now() + kEngineTestDeadline;
    // Polls with a deadline, because isRunning gives no signal and a lookup that never finished
    // would otherwise hang the test.
    while (lookups.isRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_FALSE(lookups.isRunning());
  }
  // One request per round, so two in all.
  EXPECT_EQ(2u, server.requests().size());
}

TEST_F(VexoGet4gPhoneNumberLookupsTest, GoingAwayCancelsAndJoinsTheRunningLookup) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kSilent);
  // The callback is owned here and destroyed after the set, so any call to it after the set's
  // destructor would reach a freed object.
  auto callback = std::make_unique<RecordingNumberCallback>();
  auto lookups = std::make_unique<VexoGet4gPhoneNumberLookups>(callback.get(), kLong, /*allowLoopback=*/true);
  EXPECT_EQ(0, lookups->start(params("127.0.0.1", server.port())));
  ASSERT_TRUE(server.waitForRequests(1));
  const auto start = std::chrono::steady_clock::now();
  // The set's destructor cancels the lookup waiting on its 60-second reply time-out and joins it;
  // ending within 10 seconds shows the cancel woke it.
  lookups.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  EXPECT_TRUE(callback->results().empty());
  callback.reset();  // nothing may call it any more
}

}  // namespace
}  // namespace doridoraz
