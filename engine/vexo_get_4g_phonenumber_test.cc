#include "engine/vexo_get_4g_phonenumber.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

namespace doridoraz {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int listenOnLoopback(int backlog, uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  EXPECT_EQ(0, ::listen(fd, backlog));
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  *port = ntohs(address.sin_port);
  return fd;
}

// A TCP server on 127.0.0.1 that reads one request per connection and then answers a text, closes without a
// byte, or keeps the connection open and silent until it goes.
class LoopbackTcpServer {
 public:
  enum class Mode { kAnswer, kClose, kSilent };

  explicit LoopbackTcpServer(Mode mode, std::string answer = {}) : mode_(mode), answer_(std::move(answer)) {
    listenFd_ = listenOnLoopback(16, &port_);
    EXPECT_EQ(0, ::pipe(stopPipe_));
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackTcpServer() {
    const char stop = 1;
    EXPECT_EQ(1, ::write(stopPipe_[1], &stop, 1));
    thread_.join();
    for (int fd : held_) {
      ::close(fd);
    }
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
      ::close(fd);
    }
  }
  LoopbackTcpServer(const LoopbackTcpServer&) = delete;
  LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

  int port() const { return port_; }
  bool waitForRequests(size_t count) { return requests_.waitForCount(count); }
  std::vector<std::string> requests() { return requests_.lines(); }

 private:
  // Waits for fd to be readable; false once the server is told to stop.
  bool readable(int fd) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    return ::poll(watched, 2, -1) > 0 && (watched[1].revents & POLLIN) == 0;
  }
  void serve() {
    while (readable(listenFd_)) {
      const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0 || !readable(connection)) {
        if (connection >= 0) {
          ::close(connection);
        }
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      requests_.add(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0));
      if (mode_ == Mode::kAnswer) {
        size_t sent = 0;
        while (sent < answer_.size()) {
          const ssize_t written = ::send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
          if (written <= 0) {
            break;
          }
          sent += static_cast<size_t>(written);
        }
      }
      if (mode_ == Mode::kSilent) {
        held_.push_back(connection);
      } else {
        ::close(connection);
      }
    }
  }

  const Mode mode_;
  const std::string answer_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::vector<int> held_;  // the server thread's own
  LineRecorder requests_;
  std::thread thread_;
};

// A port of 127.0.0.1 on which nobody listens: connecting is refused.
int refusingPort() {
  uint16_t port = 0;
  const int fd = listenOnLoopback(1, &port);
  ::close(fd);
  return port;
}

class RecordingNumberCallback final : public VexoGet4gPhoneNumberCallback {
 public:
  void onGet4gPhoneNumberResult(const std::string& result) override { results_.add(result); }
  bool waitForResults(size_t count) { return results_.waitForCount(count); }
  std::vector<std::string> results() { return results_.lines(); }

 private:
  LineRecorder results_;
};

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
    VexoPlatform::update([this](VexoPlatformHooks& hooks) {
      hooks.on_vexo_log_callback = [this](uint32_t level, const std::string& line) {
        logLines_.add(std::to_string(level) + " " + line);
      };
    });
    vexo_set_logcallback_available(true);
    VexoSetConsoleLogSwitch(false);
  }
  void TearDown() override { VexoPlatform::install({}); }

  // Long time-outs by default: a lookup that is answered, or refused, never waits for them.
  std::unique_ptr<VexoGet4gPhoneNumber> startLookup(const VexoGet4GPhoneNumberParams& p,
                                                    VexoGet4gPhoneNumber::Timeouts timeouts = kLong) {
    auto lookup = std::make_unique<VexoGet4gPhoneNumber>(timeouts);
    lookup->setCallback(&callback_);
    EXPECT_EQ(0, lookup->get4gPhoneNumber(p));
    return lookup;
  }
  // Waits for a log line holding text; the line, or nothing when the deadline passes.
  std::optional<std::string> waitForLogLine(const std::string& text) {
    if (!logLines_.waitForContaining(text, 1)) {
      return std::nullopt;
    }
    return lineWith(text);
  }
  // The first log line holding text, as "<level> <line>"; empty when none does.
  std::string lineWith(const std::string& text) {
    const std::vector<std::string> found = logLines_.linesContaining(text);
    return found.empty() ? std::string() : found.front();
  }
  bool logged(const std::string& text) { return !lineWith(text).empty(); }

  static constexpr VexoGet4gPhoneNumber::Timeouts kShort{milliseconds(300), milliseconds(300)};
  static constexpr VexoGet4gPhoneNumber::Timeouts kLong{seconds(60), seconds(60)};

  RecordingNumberCallback callback_;
  LineRecorder logLines_;
};

TEST_F(VexoGet4gPhoneNumberTest, SendsTheRequestAndHandsTheReplyToTheCallback) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, "reply-1");
  auto lookup = startLookup(params("127.0.0.1", server.port(), "GET msisdn"));
  ASSERT_TRUE(callback_.waitForResults(1));
  lookup.reset();
  EXPECT_EQ(std::vector<std::string>{"reply-1"}, callback_.results());
  EXPECT_EQ(std::vector<std::string>{"GET msisdn"}, server.requests());
  const std::string request = lineWith("VexoGet4gPhoneNumber::get4gPhoneNumber server:");
  EXPECT_EQ(0u, request.find("20000 ")) << request;
  EXPECT_NE(std::string::npos, request.find("INFO : [VEXO] VexoGet4gPhoneNumber::get4gPhoneNumber server:127.0.0.1 " +
                                            std::to_string(server.port()) + " GET msisdn\n"))
      << request;
  EXPECT_TRUE(logged("VexoGet4gPhoneNumber::get4gPhoneNumberThread Connected\n"));
  const std::string reply = lineWith("VexoGet4gPhoneNumber::get4gPhoneNumberThread recv, ");
  EXPECT_EQ(0u, reply.find("30000 ")) << reply;
  EXPECT_NE(std::string::npos, reply.find("WARN : [VEXO] VexoGet4gPhoneNumber::get4gPhoneNumberThread recv, reply-1\n"))
      << reply;
}

TEST_F(VexoGet4gPhoneNumberTest, ReadsAtMost49999BytesOfALongReply) {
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
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kClose);
  auto lookup = startLookup(params("127.0.0.1", server.port()));
  ASSERT_TRUE(callback_.waitForResults(1));
  EXPECT_EQ(std::vector<std::string>{""}, callback_.results());
}

TEST_F(VexoGet4gPhoneNumberTest, ASilentServerEndsTheLookupAfterTheReplyTimeoutWithoutACallback) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kSilent);
  const auto start = std::chrono::steady_clock::now();
  auto lookup = startLookup(params("127.0.0.1", server.port()), kShort);
  const auto line = waitForLogLine("recv_packet: select timeout :");
  ASSERT_TRUE(line.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShort.reply);
  EXPECT_EQ(0u, line->find("40000 "));
  EXPECT_EQ("ERROR: [VEXO] VexoGet4gPhoneNumber::get4gPhoneNumberThread recv_packet: select timeout :0\n\n",
            line->substr(line->find("ERROR")));
  lookup.reset();
  EXPECT_TRUE(callback_.results().empty());
  EXPECT_EQ(1u, server.requests().size());
}

TEST_F(VexoGet4gPhoneNumberTest, FailsToConnectWithoutACallback) {
  struct Case {
    std::string address;
    int port;
  };
  const int refused = refusingPort();
  for (const Case& c : {Case{"127.0.0.1", refused}, Case{"not-an-address", 3578}, Case{"127.0.0.1", 0},
                        Case{"127.0.0.1", 70000}, Case{"127.0.0.1", -1}}) {
    SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
    auto lookup = startLookup(params(c.address, c.port));
    EXPECT_TRUE(waitForLogLine("VexoGet4gPhoneNumber::get4gPhoneNumberThread connect " + c.address + ":" +
                               std::to_string(c.port) + " failed.\n"));
  }
  EXPECT_TRUE(callback_.results().empty());
}

TEST_F(VexoGet4gPhoneNumberTest, AConnectThatIsNeverAnsweredGivesUpAfterTheConnectTimeout) {
  // A listener that never accepts, with its queue filled: the kernel leaves further connects unanswered.
  uint16_t port = 0;
  const int listener = listenOnLoopback(0, &port);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(0, ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));

  const auto start = std::chrono::steady_clock::now();
  auto lookup = startLookup(params("127.0.0.1", port), {milliseconds(200), seconds(60)});
  EXPECT_TRUE(waitForLogLine("connect 127.0.0.1:" + std::to_string(port) + " failed."));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  lookup.reset();
  EXPECT_TRUE(callback_.results().empty());
  ::close(filler);
  ::close(listener);
}

TEST_F(VexoGet4gPhoneNumberTest, GoingAwayCancelsAWaitingLookupAtOnce) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kSilent);
  auto lookup = startLookup(params("127.0.0.1", server.port()), kLong);
  ASSERT_TRUE(server.waitForRequests(1));
  const auto start = std::chrono::steady_clock::now();
  lookup.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  EXPECT_TRUE(callback_.results().empty());
  EXPECT_FALSE(logged("select timeout"));
}

TEST_F(VexoGet4gPhoneNumberTest, TakesOneRequestPerLookup) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, "reply-1");
  auto lookup = startLookup(params("127.0.0.1", server.port()));
  EXPECT_EQ(-1, lookup->get4gPhoneNumber(params("127.0.0.1", server.port())));
  ASSERT_TRUE(callback_.waitForResults(1));
  lookup.reset();
  EXPECT_EQ(1u, callback_.results().size());
}

class VexoGet4gPhoneNumberLookupsTest : public VexoGet4gPhoneNumberTest {};

TEST_F(VexoGet4gPhoneNumberLookupsTest, RunsEachRequestAndReleasesFinishedLookups) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, "reply-1");
  VexoGet4gPhoneNumberLookups lookups(&callback_, kLong);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, lookups.start(params("127.0.0.1", server.port())));
  }
  ASSERT_TRUE(callback_.waitForResults(3));
  // The callback comes just before a lookup counts itself finished.
  const auto deadline = std::chrono::steady_clock::now() + kEngineTestDeadline;
  while (lookups.runningCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(0u, lookups.runningCount());
  // Starting another lookup releases every finished one.
  EXPECT_EQ(0, lookups.start(params("127.0.0.1", refusingPort())));
  EXPECT_EQ(1u, lookups.size());
  EXPECT_EQ(3u, callback_.results().size());
}

TEST_F(VexoGet4gPhoneNumberLookupsTest, GoingAwayCancelsAndJoinsEveryLookup) {
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kSilent);
  auto callback = std::make_unique<RecordingNumberCallback>();
  auto lookups = std::make_unique<VexoGet4gPhoneNumberLookups>(callback.get(), kLong);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, lookups->start(params("127.0.0.1", server.port())));
  }
  ASSERT_TRUE(server.waitForRequests(3));
  const auto start = std::chrono::steady_clock::now();
  lookups.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  EXPECT_TRUE(callback->results().empty());
  callback.reset();  // nothing may call it any more
}

}  // namespace
}  // namespace doridoraz
