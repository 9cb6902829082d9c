/*
 * Runs the built emulator program as a child process and checks what it shows from outside: the
 * key=value lines printed before "ready", the settings file that repeats them and adds the gateway
 * credentials with owner-only permissions, a token fetched over plain HTTP, one-line answers to
 * commands on standard input, and, after SIGTERM, a closed broker port, a silent token service and
 * removed files. connectTo and httpGet are small loopback helpers, so the test needs no HTTP
 * library. A second test checks that an unknown argument ends the program with status 2 and prints
 * nothing.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "platform/atomic_file.h"
#include "testing/child_program.h"
#include "testing/scoped_temp_dir.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

std::string programPath() { return buildProgramPath("testing/service_emulator/doridoraz-service-emulator"); }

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
  // "Connection: close" makes the server end the connection after its reply, so the recv loop
  // below ends at end of stream.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
    response.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The body follows the first blank line: "HTTP/1.1 200 OK\r\n...\r\n\r\n{...}" gives "{...}".
  const size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? "" : response.substr(body + 4);
}

// The program as a child: its standard input and output are pipes of the test.
class Program : public ChildProgram {
 public:
  explicit Program(const std::vector<std::string>& arguments) : ChildProgram(programPath(), arguments) {}
};

TEST(ServiceEmulatorProgramTest, PrintsItsSettingsTakesCommandsAndStopsEverythingOnSigterm) {
  ScopedTempDir folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string settingsFile = folder.path() + "/emulator.settings";
  Program program({"--settings-file", settingsFile});

  std::map<std::string, std::string> settings;
  std::string printed;
  // Collects lines until "ready" or the end of output; each is split at its first '=', so a value
  // may itself hold '='.
  for (std::optional<std::string> line = program.line(); line && *line != "ready"; line = program.line()) {
    printed += *line + "\n";
    const size_t equals = line->find('=');
    ASSERT_NE(std::string::npos, equals) << *line;
    settings[line->substr(0, equals)] = line->substr(equals + 1);
  }
  // Exactly six keys; the printed text goes with the failure to show what came instead.
  ASSERT_EQ(6u, settings.size()) << printed;
  for (const char* key : {"broker_host", "broker_port", "ca_file", "token_url", "gateway_url", "service_client_id"}) {
    EXPECT_EQ(1u, settings.count(key)) << key;
  }
  EXPECT_EQ("127.0.0.1", settings["broker_host"]);
  // The monitoring gateway double runs too; its credentials go to the settings file only.
  EXPECT_EQ(0u, settings["gateway_url"].rfind("http://127.0.0.1:", 0)) << settings["gateway_url"];
  // The secret must never reach standard output, only the file.
  EXPECT_EQ(std::string::npos, printed.find("gateway_app_secret"));
  EXPECT_TRUE(std::filesystem::exists(settings["ca_file"]));
  auto written = readWholeFile(settingsFile);
  ASSERT_TRUE(written.ok());
  // rfind(x, 0) == 0 is a starts-with test: the file begins with exactly the printed lines.
  ASSERT_EQ(0u, written.value().rfind(printed, 0));
  std::vector<std::string> credentialKeys;
  // Walks the lines after the printed part; a last line without '\n' gives npos, so substr takes
  // the rest and the loop ends.
  for (size_t at = printed.size(); at < written.value().size();) {
    const size_t end = written.value().find('\n', at);
    const std::string line = written.value().substr(at, end - at);
    credentialKeys.push_back(line.substr(0, line.find('=')));
    EXPECT_GT(line.size(), credentialKeys.back().size() + 1) << line;  // a value follows
    at = end == std::string::npos ? written.value().size() : end + 1;
  }
  EXPECT_EQ((std::vector<std::string>{"gateway_app_key", "gateway_app_secret", "records_aes_key", "records_aes_iv"}),
            credentialKeys);
  // Exactly read and write for the owner (0600), nothing for group or others.
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::status(settingsFile).permissions());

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

  // Nobody has registered yet, so "online alice" answers "ok no" and a quit to alice fails with an
  // "error " line.
  EXPECT_EQ("ok no", program.command("online alice"));
  EXPECT_EQ(0u, program.command("quit alice").value_or("").rfind("error ", 0));
  EXPECT_EQ("ok", program.command("reply cs_register silent once"));
  // The end of the commands does not end the service.
  program.closeInput();
  // Closing standard input ends only the commands: no further line within 300 ms, and the broker
  // still listens.
  EXPECT_EQ(std::nullopt, program.line(300ms));
  EXPECT_TRUE(acceptsTcpConnections(brokerPort));

  // SIGTERM leads to exit status 0, and everything the program started is stopped and its files
  // are removed.
  EXPECT_EQ(0, program.stop(SIGTERM));
  EXPECT_FALSE(acceptsTcpConnections(brokerPort));
  // An empty body means the connection was refused: the token service no longer listens.
  EXPECT_EQ("", httpGet(tokenPort, "/token?rtcId=alice"));
  EXPECT_FALSE(std::filesystem::exists(settingsFile));
  EXPECT_FALSE(std::filesystem::exists(settings["ca_file"]));
}

TEST(ServiceEmulatorProgramTest, RefusesArgumentsItDoesNotKnow) {
  Program program({"--colour"});
  EXPECT_EQ(std::nullopt, program.line(5s));
  // An unknown argument gives the usage line on standard error and exit status 2.
  EXPECT_EQ(2, program.stop(0));
}

}  // namespace
}  // namespace doridoraz
