/*
 * Runs the VexoPing worker and measureVexoPingHost against UDP echo peers on the loopback address,
 * checking the datagrams sent, the reported figures, the log lines, and how a test starts, stops
 * and is refused. The fixture routes every log line through the platform log hook into logLines_,
 * and RecordingPingCallback collects each report and the thread it came on. Each test builds host
 * items and a request, starts a worker with a short tail and receive wait, waits for the report,
 * and compares it with what the peer recorded.
 */
#include "engine/vexo_ping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/vexo_log.h"
#include "engine/vexo_ping_datagram.h"
#include "engine/vexo_ping_host.h"
#include "engine/vexo_platform.h"
#include "platform/clock.h"
#include "testing/engine/engine_test_support.h"
#include "testing/engine/recording_probe_sockets.h"
#include "testing/engine/vexo_ping_test_echo_peer.h"

namespace doridoraz {
namespace {

using std::chrono::milliseconds;

// A host that leaves datagrams unanswered costs 20 receive passes of 10 ms after its last datagram; an answer
// that is late by less than that still counts, so a busy test machine does not turn into loss.
constexpr int32_t kShortTail = 20;
// With kShortTail, a host gets at most 20 × 10 ms = 200 ms of receive passes after its last
// datagram.
constexpr milliseconds kReceiveWait{10};

// Defaults to 10 datagrams to the loopback address, which a worker only reaches when
// kLoopbackAllowed lets it.
VexoTestSpeedResultItem host(const std::string& port, int32_t packets = 10, const std::string& ip = "127.0.0.1") {
  VexoTestSpeedResultItem item;
  item.ip = ip;
  item.port = port;
  item.set = "relay-set";
  item.packetsCount = packets;
  return item;
}

// The reason and the interval travel with the request; the tests below expect the reason back in
// the report.
VexoTestSpeedResults request(std::vector<VexoTestSpeedResultItem> items, int32_t reason = 0, int32_t interval = 10) {
  VexoTestSpeedResults results;
  results.items = std::move(items);
  results.reason = reason;
  results.interval = interval;
  return results;
}

// Overwrites bytes 8-11, the process id field, in this machine's byte order, as the sender writes
// it.
Bytes withProcessId(Bytes datagram, uint32_t processId) {
  std::memcpy(&datagram.at(8), &processId, sizeof(processId));
  return datagram;
}

class VexoPingTest : public testing::Test {
 protected:
  // Installed before any worker starts, so every log line of a test reaches logLines_; the console
  // switch is set off.
  void SetUp() override {
    VexoPlatform::update([this](VexoPlatformHooks& hooks) {
      hooks.on_vexo_log_callback = [this](uint32_t, const std::string& line) {
        std::lock_guard<std::mutex> lock(logMu_);
        logLines_.push_back(line);
      };
    });
    vexo_set_logcallback_available(true);
    VexoSetConsoleLogSwitch(false);
  }
  // Installing empty hooks drops the log hook, which captures this fixture, before the fixture
  // goes.
  void TearDown() override { VexoPlatform::install({}); }

  // The worker keeps a pointer to callback_, which lives as long as the fixture and so outlives
  // every worker made here.
  std::unique_ptr<VexoPing> makeWorker(int32_t tail = kShortTail) {
    auto worker = std::make_unique<VexoPing>(tail, kReceiveWait, kLoopbackAllowed);
    worker->SetCallback(&callback_);
    return worker;
  }
  // Runs one test to its report and answers it.
  VexoTestSpeedResults runOnce(const VexoTestSpeedResults& req, int32_t tail = kShortTail) {
    // The worker is destroyed when runOnce returns, after its first report has come.
    auto worker = makeWorker(tail);
    EXPECT_TRUE(worker->SetConfig(req));
    EXPECT_TRUE(callback_.waitForReports(1));
    auto reports = callback_.reports();
    // An empty result when no report came in time; the EXPECT above has then already failed.
    return reports.empty() ? VexoTestSpeedResults{} : reports.front();
  }
  void clearLog() {
    std::lock_guard<std::mutex> lock(logMu_);
    logLines_.clear();
  }
  // Taken under logMu_, because the hook appends lines from the worker's thread.
  std::vector<std::string> linesContaining(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMu_);
    std::vector<std::string> found;
    for (const auto& line : logLines_) {
      if (line.find(text) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

  RecordingPingCallback callback_;
  std::mutex logMu_;
  // Filled by the log hook from the worker's thread, and read by the test's thread.
  std::vector<std::string> logLines_;  // Guarded by logMu_.
};

TEST_F(VexoPingTest, SendsNumberedPIDatagramsAndReportsAnEchoingHostWithoutLoss) {
  UdpEchoPeer peer;
  // The send stamps of all ten datagrams must fall between these two readings.
  const int64_t before = SystemClock().nowMs();
  const VexoTestSpeedResults report = runOnce(request({host(peer.port())}, 0));
  const int64_t after = SystemClock().nowMs();

  const auto sent = peer.received();
  ASSERT_EQ(10u, sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const Bytes& d = sent[i];
    ASSERT_EQ(24u, d.size());
    EXPECT_EQ((Bytes{'P', 'I', 0x00, 0x01}), Bytes(d.begin(), d.begin() + 4));
    // Datagram i carries sequence 2i+1: 1, 3, 5, … 19.
    EXPECT_EQ(2 * i + 1, sequenceOf(d));
    EXPECT_EQ((Bytes{0, 0}), Bytes(d.begin() + 6, d.begin() + 8));
    uint32_t pid = 0;
    std::memcpy(&pid, &d[8], sizeof(pid));
    EXPECT_EQ(static_cast<uint32_t>(::getpid()), pid);
    EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(d.begin() + 12, d.begin() + 16));
    int64_t sendTime = 0;
    std::memcpy(&sendTime, &d[16], sizeof(sendTime));
    EXPECT_GE(sendTime, before);
    EXPECT_LE(sendTime, after);
  }

  EXPECT_EQ(0, report.reason);
  // The report carries interval 0 even though the request asked for 10.
  EXPECT_EQ(0, report.interval);
  ASSERT_EQ(1u, report.items.size());
  const VexoTestSpeedResultItem& item = report.items[0];
  EXPECT_EQ("127.0.0.1", item.ip);
  EXPECT_EQ(peer.port(), item.port);
  EXPECT_EQ("relay-set", item.set);
  // A result item always carries packetsCount 0, whatever was sent.
  EXPECT_EQ(0, item.packetsCount);
  EXPECT_EQ(0, item.loss);
  EXPECT_GE(item.minRtt, 0);
  EXPECT_LE(item.minRtt, item.avgRtt);
  EXPECT_LE(item.avgRtt, item.maxRtt);
  EXPECT_LT(item.maxRtt, 1000);
  // The captured line ends in a newline, which the pattern requires.
  const std::regex figures(R"(\[ip:127\.0\.0\.1\] 10 packets transmitted, 10 received, 0% lost,avgRtt:\d+\(ms\), )"
                           R"(maxRtt:\d+\(ms\), minRtt:\d+\(ms\)\n)");
  const auto lines = linesContaining("packets transmitted");
  ASSERT_EQ(1u, lines.size());
  EXPECT_TRUE(std::regex_search(lines[0], figures)) << lines[0];
}

// Loss is (sent − received) × 100 / sent in whole percent: 7 of 10 answered gives 3 × 100 / 10 =
// 30.
TEST_F(VexoPingTest, LossIsTheShareOfDatagramsLeftUnanswered) {
  struct Case {
    int answered;
    int32_t loss;
  };
  for (const Case c : {Case{10, 0}, Case{7, 30}, Case{1, 90}, Case{0, 100}}) {
    SCOPED_TRACE(c.answered);
    // The peer echoes only the first c.answered datagrams, by their index, and leaves the rest
    // unanswered.
    UdpEchoPeer peer([&](const Bytes& d, int index) {
      return index < c.answered ? std::vector<Bytes>{echoOf(d)} : std::vector<Bytes>{};
    });
    RecordingPingCallback callback;
    VexoPing worker(kShortTail, kReceiveWait, kLoopbackAllowed);
    worker.SetCallback(&callback);
    ASSERT_TRUE(worker.SetConfig(request({host(peer.port())})));
    ASSERT_TRUE(callback.waitForReports(1));
    const VexoTestSpeedResultItem item = callback.reports()[0].items.at(0);
    EXPECT_EQ(c.loss, item.loss);
    // With no answer, all three round-trip figures stay at -1.
    if (c.answered == 0) {
      EXPECT_EQ(-1, item.avgRtt);
      EXPECT_EQ(-1, item.maxRtt);
      EXPECT_EQ(-1, item.minRtt);
    } else {
      EXPECT_GE(item.minRtt, 0);
    }
  }
}

TEST_F(VexoPingTest, DropsForeignAnswersWithALogLineAndForgetsTheirDatagram) {
  // Datagram 0: another process id, then the honest echo, which no longer counts; 1: another magic;
  // 2: version 2; 3: honest.
  UdpEchoPeer peer([](const Bytes& d, int index) -> std::vector<Bytes> {
    Bytes answer = echoOf(d);
    switch (index) {
      case 0:
        // The wrong process id is looked at first: its lookup removes sequence 1 from the pending
        // datagrams, so the honest echo after it finds nothing and is silently ignored.
        return {withProcessId(answer, 4242), answer};
      case 1:
        answer[0] = 'X';
        answer[1] = 0x07;
        return {answer};
      case 2:
        answer[3] = 0x02;
        return {answer};
      default:
        return {answer};
    }
  });
  const VexoTestSpeedResults report = runOnce(request({host(peer.port(), 4)}));
  ASSERT_EQ(1u, report.items.size());
  // Of 4 datagrams only the fourth counts: (4 − 1) × 100 / 4 = 75.
  EXPECT_EQ(75, report.items[0].loss);

  const auto lines = linesContaining("throw away the old package");
  // Three lines, one each for the wrong process id, the wrong magic and the wrong version; the
  // ignored honest echo logs nothing.
  ASSERT_EQ(3u, lines.size());
  const std::string pid = std::to_string(::getpid());
  const std::string prefix = R"(throw away the old package 24 byte from 127\.0\.0\.1: seq=\[\d+\])";
  // seq=[..][2] is the answer's sequence, 1 + 1; rtt=0 and the first version, 1, are printed as
  // fixed values, not measured ones.
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(prefix + R"(\[2\]\t rtt=0f\tms\t pid=\[4242\]\[)" + pid +
                                                     R"(\]\t,version=\[1\]\[1\]\t magic=PI\n)")))
      << lines[0];
  // With only the magic wrong, both process ids are ours; bytes 'X' and 0x07 print as "X?".
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(prefix + R"(\[4\]\t rtt=0f\tms\t pid=\[)" + pid + R"(\]\[)" + pid +
                                                     R"(\]\t,version=\[1\]\[1\]\t magic=X\?\n)")))
      << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(version=\[1\]\[2\]\t magic=PI\n)"))) << lines[2];
}

// Answers to nothing pending are dropped before any check of their fields, so they write no log
// line.
TEST_F(VexoPingTest, CountsEachDatagramOnceAndIgnoresAnswersToNothingSentSilently) {
  UdpEchoPeer peer([](const Bytes& d, int) {
    Bytes neverSent = echoOf(d);
    // Sequence 1000 minus 1 is 999, which is odd but never sent here, so it finds no pending
    // datagram.
    setSequence(neverSent, 1000);
    Bytes odd = echoOf(d);
    // An answer one step ahead: sequence s + 2 minus 1 is the even s + 1, and even sequences are
    // never sent.
    setSequence(odd, static_cast<uint16_t>(sequenceOf(d) + 2));
    // Two honest echoes: the first removes its pending datagram, so the second finds nothing and
    // counts nowhere.
    return std::vector<Bytes>{neverSent, odd, echoOf(d), echoOf(d)};
  });
  const VexoTestSpeedResults report = runOnce(request({host(peer.port(), 5)}));
  ASSERT_EQ(1u, report.items.size());
  EXPECT_EQ(0, report.items[0].loss);
  EXPECT_EQ(1u, linesContaining("5 packets transmitted, 5 received").size());
  EXPECT_TRUE(linesContaining("throw away").empty());
}

// Answers shorter than 24 bytes are dropped before the pending lookup, so a later full echo still
// finds its datagram.
TEST_F(VexoPingTest, ShortAnswersAreNeverCountedNorSpendTheirDatagram) {
  // Each datagram is answered first by cut-off copies of the echo (2 and 23 bytes), then, for the first three
  // datagrams only, by the whole echo.
  UdpEchoPeer peer([](const Bytes& d, int index) {
    const Bytes echo = echoOf(d);
    std::vector<Bytes> answers = {Bytes(echo.begin(), echo.begin() + 2), Bytes(echo.begin(), echo.begin() + 23)};
    if (index < 3) {
      answers.push_back(echo);
    }
    return answers;
  });
  const VexoTestSpeedResults report = runOnce(request({host(peer.port(), 4)}));
  ASSERT_EQ(1u, report.items.size());
  // 4 sent, only the first 3 answered in full: 1 × 100 / 4 = 25.
  EXPECT_EQ(25, report.items[0].loss);
  EXPECT_TRUE(linesContaining("throw away").empty());
}

TEST_F(VexoPingTest, AnswersFromAnotherAddressDoNotCount) {
  // Answers come from another port of the peer, which the source check rejects.
  UdpEchoPeer peer(nullptr, /*answerFromOtherSocket=*/true);
  const VexoTestSpeedResults report = runOnce(request({host(peer.port(), 3)}));
  ASSERT_EQ(1u, report.items.size());
  EXPECT_EQ(100, report.items[0].loss);
  EXPECT_EQ(-1, report.items[0].avgRtt);
}

// The round trip uses the time kept when each datagram was sent, so a garbled echoed stamp cannot
// change it.
TEST_F(VexoPingTest, RoundTripIsMeasuredFromTheSendingNotFromTheEchoedStamp) {
  UdpEchoPeer peer([](const Bytes& d, int) {
    Bytes answer = echoOf(d);
    const int64_t garbled = 0;  // 1970: an echoed stamp would give a round trip of decades
    std::memcpy(&answer[16], &garbled, sizeof(garbled));
    return std::vector<Bytes>{answer};
  });
  const VexoTestSpeedResults report = runOnce(request({host(peer.port(), 3)}));
  ASSERT_EQ(1u, report.items.size());
  EXPECT_EQ(0, report.items[0].loss);
  EXPECT_GE(report.items[0].minRtt, 0);
  // A round trip taken from the echoed stamp would be decades; a real one stays far below a minute however loaded.
  EXPECT_LT(report.items[0].maxRtt, 60000);
}

// "35x8" leaves text after its number, "not-an-address" is no IPv4 address, "0" and "70000" fall
// outside 1-65535; only the third host opens a socket.
TEST_F(VexoPingTest, HostsWhoseSocketCannotBeOpenedAreLeftOutOfTheReport) {
  UdpEchoPeer peer;
  const VexoTestSpeedResults report = runOnce(request(
      {host("35x8", 2), host(peer.port(), 2, "not-an-address"), host(peer.port(), 2), host("0", 2), host("70000", 2)},
      2));
  EXPECT_EQ(2, report.reason);
  ASSERT_EQ(1u, report.items.size());
  EXPECT_EQ(peer.port(), report.items[0].port);
  // One "CreateSocket failed!!!" line for each of the four hosts that could not be measured.
  EXPECT_EQ(4u, linesContaining("CreateSocket failed!!!").size());
}

// Even a test with no item to report still reports, with its reason kept.
TEST_F(VexoPingTest, ReportsAnEmptyListWhenNoHostCouldBeTested) {
  const VexoTestSpeedResults report = runOnce(request({host("not-a-port", 2)}, 1));
  EXPECT_TRUE(report.items.empty());
  EXPECT_EQ(1, report.reason);
  EXPECT_FALSE(isVexoTurnSpeedResult(report));
}

// An interval of 5 ms is raised to the 10 ms minimum: 10 datagrams have 9 pauses between them, at
// least 90 ms.
TEST_F(VexoPingTest, PausesAtLeastTenMillisecondsBetweenDatagrams) {
  UdpEchoPeer peer;
  const auto start = std::chrono::steady_clock::now();
  runOnce(request({host(peer.port(), 10)}, 0, /*interval=*/5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(9 * 10));
}

// The test expects the worker's tail limit to be kept at most 300 and passed through below that.
TEST_F(VexoPingTest, CapsTheTailLimitAt300) {
  EXPECT_EQ(300, VexoPing(500).tailLimit());
  EXPECT_EQ(100, VexoPing(100).tailLimit());
}

// An empty request is refused; a second request while the first runs is refused, so the peer sees
// only the first test's 3 datagrams.
TEST_F(VexoPingTest, DropsARequestWhileATestRuns) {
  UdpEchoPeer peer;
  auto worker = makeWorker();
  EXPECT_FALSE(worker->SetConfig(request({})));
  ASSERT_TRUE(worker->SetConfig(request({host(peer.port(), 3)}, 1, 20)));
  EXPECT_TRUE(worker->isBusy());
  EXPECT_FALSE(worker->SetConfig(request({host(peer.port(), 3)}, 1)));
  ASSERT_TRUE(callback_.waitForReports(1));
  worker.reset();
  EXPECT_EQ(1u, callback_.reports().size());
  EXPECT_EQ(3u, peer.received().size());
}

// Eight callers are released at once by the latch; for either reason exactly one of them may start
// a test.
TEST_F(VexoPingTest, OfCallersRacingToStartATestExactlyOneStartsIt) {
  UdpEchoPeer peer;
  for (int32_t reason : {0, 1}) {
    SCOPED_TRACE(reason);
    VexoPing worker(kShortTail, kReceiveWait, kLoopbackAllowed);
    constexpr int kCallers = 8;
    std::latch go(kCallers);
    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        go.arrive_and_wait();
        // The longest pause between datagrams: the test that starts is still running when the last caller comes.
        if (worker.SetConfig(request({host(peer.port(), 2)}, reason, kVexoPingMaxInterval))) {
          ++started;
        }
      });
    }
    for (auto& caller : callers) {
      caller.join();
    }
    EXPECT_EQ(1, started.load());
  }
}

// The test expects a worker for reason 0 to run both tests on the same thread, and a worker for
// reason 1 on two different threads.
TEST_F(VexoPingTest, ServerRequestWorkerKeepsItsThreadWhileOthersStartAFreshOne) {
  UdpEchoPeer peer;
  for (int32_t reason : {0, 1}) {
    SCOPED_TRACE(reason);
    RecordingPingCallback callback;
    VexoPing worker(kShortTail, kReceiveWait, kLoopbackAllowed);
    worker.SetCallback(&callback);
    ASSERT_TRUE(worker.SetConfig(request({host(peer.port(), 1)}, reason)));
    ASSERT_TRUE(callback.waitForReports(1));
    // The report comes just before the worker counts itself free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Spins until the worker reports itself free, giving up after 20 seconds.
    while (worker.isBusy() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(worker.SetConfig(request({host(peer.port(), 1)}, reason)));
    ASSERT_TRUE(callback.waitForReports(2));
    const auto threads = callback.threads();
    EXPECT_EQ(reason == 0, threads[0] == threads[1]);
    EXPECT_EQ(2u, callback.reports().size());
  }
}

// Two hosts of 5 datagrams 500 ms apart: only a quit that breaks into the pause ends the test
// within seconds.
TEST_F(VexoPingTest, QuitStopsARunningTestAtOnceWithoutAReport) {
  UdpEchoPeer peer;
  auto worker = makeWorker();
  // The longest pause between datagrams: only a quit that interrupts the pause ends this test quickly.
  ASSERT_TRUE(worker->SetConfig(request({host(peer.port(), 5), host(peer.port(), 5)}, 1, kVexoPingMaxInterval)));
  ASSERT_TRUE(peer.waitForDatagrams(1));
  const auto start = std::chrono::steady_clock::now();
  worker->quitping();
  // After quitping the worker accepts no new request.
  EXPECT_FALSE(worker->SetConfig(request({host(peer.port(), 1)}, 1)));
  worker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(callback_.reports().empty());
  // The quit comes during the first pause, so the peer saw exactly one datagram.
  EXPECT_EQ(1u, peer.received().size());
  EXPECT_EQ(1u, linesContaining("VexoPing::quitping").size());
}

// A quit after a finished test ends the idle worker; no further report follows.
TEST_F(VexoPingTest, QuitEndsAWaitingWorker) {
  UdpEchoPeer peer;
  auto worker = makeWorker();
  ASSERT_TRUE(worker->SetConfig(request({host(peer.port(), 1)}, 0)));
  ASSERT_TRUE(callback_.waitForReports(1));
  worker->quitping();
  EXPECT_FALSE(worker->SetConfig(request({host(peer.port(), 1)}, 0)));
  worker.reset();
  EXPECT_EQ(1u, callback_.reports().size());
}

TEST_F(VexoPingTest, BoundsTheDatagramsToAHostAndThePausesBetweenThem) {
  struct Case {
    int32_t packetsCount;
    int32_t interval;
    int32_t sent;
    int32_t pause;  // milliseconds, after each datagram but the last
  };
  // Unanswered datagrams: answers would add the short pauses that follow every fifth answer of a pass.
  UdpEchoPeer peer([](const Bytes&, int) { return std::vector<Bytes>{}; });
  // The datagram count is capped at 100 (2'000'000'000 and 101 both give 100), and the interval is
  // clamped to 10-500 ms: 501 and the int32 maximum give 500; 9, 0 and the int32 minimum give 10.
  for (const Case c :
       {Case{2'000'000'000, 10, 100, 10}, Case{101, 10, 100, 10}, Case{100, 10, 100, 10}, Case{3, 20, 3, 20},
        Case{3, 500, 3, 500}, Case{3, 501, 3, 500}, Case{3, std::numeric_limits<int32_t>::max(), 3, 500},
        Case{3, 9, 3, 10}, Case{3, 0, 3, 10}, Case{3, std::numeric_limits<int32_t>::min(), 3, 10}}) {
    SCOPED_TRACE(std::to_string(c.packetsCount) + " datagrams, " + std::to_string(c.interval) + " ms apart");
    clearLog();
    std::vector<milliseconds> pauses;
    VexoPingHostRun run;
    run.interval = c.interval;
    run.tailLimit = kShortTail;
    // A 1 ms receive wait keeps the unanswered tail short.
    run.receiveWait = milliseconds(1);
    run.allowLoopback = kLoopbackAllowed;
    run.quitRequested = [] { return false; };
    // Pauses take no time here; a run that does not end by itself is stopped after 1000 of them.
    run.pause = [&pauses](milliseconds d) {
      pauses.push_back(d);
      // Returning false ends the measurement like a stop request, after the 1000th pause.
      return pauses.size() < 1000;
    };
    ASSERT_TRUE(measureVexoPingHost(host(peer.port(), c.packetsCount), run).has_value());
    // Only sent − 1 pauses occur: after the last datagram come only the tail's receive passes, and
    // with no answers those never pause.
    EXPECT_EQ(std::vector<milliseconds>(static_cast<size_t>(c.sent - 1), milliseconds(c.pause)), pauses);
    EXPECT_EQ(1u, linesContaining("[ip:127.0.0.1] " + std::to_string(c.sent) + " packets transmitted, ").size());
    // The "datagrams asked, … sent" warning appears only when the count was capped.
    EXPECT_EQ(c.packetsCount > c.sent ? 1u : 0u,
              linesContaining("VexoPing host 127.0.0.1: " + std::to_string(c.packetsCount) + " datagrams asked, " +
                              std::to_string(c.sent) + " sent\n")
                  .size());
  }
}

// The run limit ends a test while a silent host is measured: the host measured before it is reported with its
// figures, the silent host with what it sent so far, and the host after it is never reached. Whenever the limit
// comes, every host that a datagram went to is in the report, in order.
TEST_F(VexoPingTest, ATestThatRunsOutOfTimeReportsTheHostsMeasuredSoFar) {
  UdpEchoPeer answering;
  UdpEchoPeer silent([](const Bytes&, int) { return std::vector<Bytes>{}; });
  UdpEchoPeer neverReached;
  // The run limit of 1000 ms ends the test long before the silent host's 100 datagrams 500 ms
  // apart would.
  VexoPing worker(kShortTail, kReceiveWait, kLoopbackAllowed, /*runLimit=*/milliseconds(1000));
  worker.SetCallback(&callback_);
  // The silent host alone would take 50 s: 100 datagrams, half a second apart. The answering host gets one datagram,
  // so no pause holds it up.
  ASSERT_TRUE(worker.SetConfig(request(
      {host(answering.port(), 1), host(silent.port(), 100), host(neverReached.port(), 1)}, 0, kVexoPingMaxInterval)));
  ASSERT_TRUE(callback_.waitForReports(1));
  const std::vector<VexoTestSpeedResultItem> items = callback_.reports().front().items;

  // A host that a datagram went to was being measured, so it is in the report, whenever the limit came.
  ASSERT_EQ(1u, answering.received().size());
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(answering.port(), items[0].port);
  EXPECT_EQ("relay-set", items[0].set);
  EXPECT_EQ(0, items[0].loss);
  EXPECT_GE(items[0].minRtt, 0);
  EXPECT_LE(items[0].minRtt, items[0].maxRtt);
  // The limit may come before the silent host got its first datagram; it is then missing from the
  // report.
  if (!silent.received().empty()) {
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(silent.port(), items[1].port);
    EXPECT_EQ(100, items[1].loss);
    EXPECT_EQ(-1, items[1].avgRtt);
  }
  EXPECT_LE(items.size(), 2u);
  // Two datagrams half a second apart at most fit into the limit.
  EXPECT_LE(silent.received().size(), 2u);
  EXPECT_TRUE(neverReached.received().empty());
  // The log line counts the hosts in the report against the 3 asked.
  EXPECT_EQ(1u, linesContaining("VexoPing test of reason 0 ran out of time: " + std::to_string(items.size()) +
                                " of 3 hosts measured")
                    .size());
}

TEST_F(VexoPingTest, LeavesHostsItMayNotReachOutOfTheReportWithoutOpeningASocket) {
  // Sockets come from a stand-in that records where they would go and fails each: nothing leaves the machine.
  LineRecorder opened;
  VexoPlatform::update([&opened](VexoPlatformHooks& hooks) {
    // Every socket open is recorded as "ip:port" and fails with ENETUNREACH, so even an allowed
    // loopback host gives no item.
    hooks.openProbeUdpSocket =
        recordingProbeOpener(opened, Result::failure(ENETUNREACH, "connect: Network is unreachable"));
  });
  struct Refused {
    const char* ip;
    const char* why;
  };
  // Each of these addresses is refused whether or not loopback is allowed, with the category named
  // in its log line.
  const Refused kRefused[] = {{"169.254.169.254", "link-local"},
                              {"0.0.0.0", "unspecified"},
                              {"255.255.255.255", "broadcast"},
                              {"239.1.2.3", "multicast"}};
  std::vector<VexoTestSpeedResultItem> hosts = {host("3578", 2, "127.0.0.1")};
  for (const Refused& refused : kRefused) {
    hosts.push_back(host("3578", 2, refused.ip));
  }
  for (const bool allowLoopback : {false, true}) {
    SCOPED_TRACE(allowLoopback ? "loopback allowed" : "loopback refused");
    clearLog();
    opened.clear();
    RecordingPingCallback callback;
    VexoPing worker(kShortTail, kReceiveWait, allowLoopback);
    worker.SetCallback(&callback);
    ASSERT_TRUE(worker.SetConfig(request(hosts)));
    ASSERT_TRUE(callback.waitForReports(1));
    EXPECT_TRUE(callback.reports().front().items.empty());
    // Only the loopback host, and only when it is allowed, gets as far as opening a socket.
    EXPECT_EQ(allowLoopback ? std::vector<std::string>{"127.0.0.1:3578"} : std::vector<std::string>{}, opened.lines());
    EXPECT_EQ(allowLoopback ? 0u : 1u, linesContaining("VexoPing host 127.0.0.1 refused: loopback address\n").size());
    for (const Refused& refused : kRefused) {
      EXPECT_EQ(1u,
                linesContaining("VexoPing host " + std::string(refused.ip) + " refused: " + refused.why + " address\n")
                    .size())
          << refused.ip;
    }
  }
}

TEST_F(VexoPingTest, CancelEndsTheRunningTestWithoutAReportAndTheWorkerTakesTheNext) {
  UdpEchoPeer peer;
  auto worker = makeWorker();
  // Cancelling with no test running must leave the worker able to take the request below.
  worker->cancelTest();  // no test runs: nothing to end
  // 100 datagrams half a second apart: only the cancel ends this test quickly.
  ASSERT_TRUE(worker->SetConfig(request({host(peer.port(), 100)}, 0, kVexoPingMaxInterval)));
  ASSERT_TRUE(peer.waitForDatagrams(1));
  // The peer has seen a datagram, so the test is running when it is cancelled.
  worker->cancelTest();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 seconds for the cancelled test to end, without a report.
  while (worker->isBusy() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(worker->isBusy());
  EXPECT_EQ(1u, linesContaining("VexoPing test of reason 0 stopped, no report\n").size());
  EXPECT_TRUE(callback_.reports().empty());

  // After the cancel the same worker takes and reports a new test.
  ASSERT_TRUE(worker->SetConfig(request({host(peer.port(), 2)}, 0)));
  ASSERT_TRUE(callback_.waitForReports(1));
  ASSERT_EQ(1u, callback_.reports().size());
  EXPECT_EQ(0, callback_.reports().front().items.at(0).loss);
}

}  // namespace
}  // namespace doridoraz
