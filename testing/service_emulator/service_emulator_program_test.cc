#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engine/safe_json.h"
#include "platform/atomic_file.h"
#include "platform/scoped_temp_dir.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string programPath() {
  const char* build = std::getenv("DORIDORAZ_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/testing/service_emulator/doridoraz-service-emulator";
}

int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The body of a plain HTTP GET on 127.0.0.1; empty when nothing answers.
std::string httpGet(uint16_t port, const std::string& target) {
  const int fd = connectTo(port);
  if (fd < 0) {
    return "";
  }
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
    response.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? "" : response.substr(body + 4);
}

// The program as a child: its standard input and output are pipes of the test.
class Program {
 public:
  explicit Program(const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    EXPECT_EQ(0, ::pipe2(in, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(out, O_CLOEXEC));
    std::vector<std::string> argv = {programPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv) {
      args.push_back(argument.data());
    }
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(input_);
    ::close(output_);
  }

  // The next line of standard output; nothing when none comes within timeout.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      const ssize_t n = ::read(output_, buffer, sizeof(buffer));
      if (n <= 0) {
        return std::nullopt;
      }
      buffered_.append(buffer, static_cast<size_t>(n));
    }
  }

  std::optional<std::string> command(const std::string& text) {
    const std::string line = text + "\n";
    EXPECT_EQ(static_cast<ssize_t>(line.size()), ::write(input_, line.data(), line.size()));
    return this->line();
  }
  void closeInput() {
    ::close(input_);
    input_ = -1;
  }

  // Sends the signal and waits for the exit status; nothing when the program does not end in time.
  std::optional<int> stop(int signal) {
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::poll(nullptr, 0, 10);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

TEST(ServiceEmulatorProgramTest, PrintsItsSettingsTakesCommandsAndStopsEverythingOnSigterm) {
  ScopedTempDir folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string settingsFile = folder.path() + "/emulator.settings";
  Program program({"--settings-file", settingsFile});

  std::map<std::string, std::string> settings;
  std::string printed;
  for (std::optional<std::string> line = program.line(); line && *line != "ready"; line = program.line()) {
    printed += *line + "\n";
    const size_t equals = line->find('=');
    ASSERT_NE(std::string::npos, equals) << *line;
    settings[line->substr(0, equals)] = line->substr(equals + 1);
  }
  ASSERT_EQ(6u, settings.size()) << printed;
  for (const char* key : {"broker_host", "broker_port", "ca_file", "token_url", "gateway_url", "service_client_id"}) {
    EXPECT_EQ(1u, settings.count(key)) << key;
  }
  EXPECT_EQ("127.0.0.1", settings["broker_host"]);
  EXPECT_EQ("", settings["gateway_url"]);
  EXPECT_TRUE(std::filesystem::exists(settings["ca_file"]));
  auto written = readWholeFile(settingsFile);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(printed, written.value());

  const uint16_t brokerPort = static_cast<uint16_t>(std::stoi(settings["broker_port"]));
  const std::string tokenUrl = settings["token_url"];
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(0u, tokenUrl.rfind(prefix, 0)) << tokenUrl;
  const size_t slash = tokenUrl.find('/', prefix.size());
  const uint16_t tokenPort = static_cast<uint16_t>(std::stoi(tokenUrl.substr(prefix.size(), slash - prefix.size())));
  Json::Value token;
  ASSERT_TRUE(parseJsonObject(httpGet(tokenPort, tokenUrl.substr(slash) + "?rtcId=alice"), token));
  EXPECT_EQ(brokerPort, token["sdkClientPort"].asInt());
  EXPECT_EQ(settings["service_client_id"], token["serverId"].asString());
  EXPECT_TRUE(acceptsTcpConnections(brokerPort));

  EXPECT_EQ("ok no", program.command("online alice"));
  EXPECT_EQ(0u, program.command("quit alice").value_or("").rfind("error ", 0));
  EXPECT_EQ("ok", program.command("reply cs_register silent once"));
  // The end of the commands does not end the service.
  program.closeInput();
  EXPECT_EQ(std::nullopt, program.line(300ms));
  EXPECT_TRUE(acceptsTcpConnections(brokerPort));

  EXPECT_EQ(0, program.stop(SIGTERM));
  EXPECT_FALSE(acceptsTcpConnections(brokerPort));
  EXPECT_EQ("", httpGet(tokenPort, "/token?rtcId=alice"));
  EXPECT_FALSE(std::filesystem::exists(settingsFile));
  EXPECT_FALSE(std::filesystem::exists(settings["ca_file"]));
}

TEST(ServiceEmulatorProgramTest, RefusesArgumentsItDoesNotKnow) {
  Program program({"--colour"});
  EXPECT_EQ(std::nullopt, program.line(5s));
  EXPECT_EQ(2, program.stop(0));
}

}  // namespace
}  // namespace doridoraz
