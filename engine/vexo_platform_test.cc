/*
 * Checks VexoPlatform's defaults with no hooks, and that update keeps the hooks it does not touch.
 * It also checks that a hook may replace the hooks during its own call, and that the default probe
 * sockets reach real loopback sockets. The hooks are process-wide state, so each test installs its
 * own set before calling.
 */
#include "engine/vexo_platform.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace doridoraz {
namespace {

TEST(VexoPlatformTest, WithoutHooksEveryAnswerIsHarmless) {
  VexoPlatform::install({});
  const uint8_t marker = 1;
  // bytes and length start non-empty, so the test can see the default clear them.
  const uint8_t* bytes = &marker;
  int32_t length = 7;
  VexoPlatform::dataUseZLibCompressWithDataCpp("text", bytes, length);
  EXPECT_EQ(nullptr, bytes);
  EXPECT_EQ(0, length);
  EXPECT_EQ("error", VexoPlatform::vexoGetNetworkType());
  EXPECT_EQ(0, VexoPlatform::vexoGetNetworkTypeInt());
  EXPECT_EQ(0, VexoPlatform::vexoGetSignalStrength());
  EXPECT_EQ(0, VexoPlatform::getVexoCurrentBattery());
  EXPECT_FALSE(VexoPlatform::getCameraAuthorization());
  EXPECT_FALSE(VexoPlatform::getMicrophoneAuthorization());
  EXPECT_EQ(nullptr, VexoPlatform::VexoMediaEngineCreate());
  EXPECT_EQ(0, VexoPlatform::VexoSendQeData({{"k", "v"}}));
  VexoPlatform::sendVexoAPIQEData("u", "d", "c", "p");
  VexoPlatform::sendVexoHuboQEData("u", "d", "c", true);
  VexoPlatform::uploadVexoQLog("t", "r", "g", "u", "d");
  // The calls without a result only need to return when their hook is empty.
  VexoPlatform::on_vexo_log_callback(40000, "line");
}

TEST(VexoPlatformTest, UpdateChangesSomeHooksAndKeepsTheOthers) {
  VexoPlatformHooks hooks;
  hooks.vexoGetNetworkType = [] { return std::string("4G"); };
  VexoPlatform::install(hooks);
  VexoPlatform::update([](VexoPlatformHooks& h) { h.getVexoCurrentBattery = [] { return 85; }; });
  EXPECT_EQ("4G", VexoPlatform::vexoGetNetworkType());
  EXPECT_EQ(85, VexoPlatform::getVexoCurrentBattery());
  VexoPlatform::install({});
  EXPECT_EQ("error", VexoPlatform::vexoGetNetworkType());
}

TEST(VexoPlatformTest, HookMayReplaceTheHooksWhileItRuns) {
  VexoPlatformHooks hooks;
  hooks.vexoGetNetworkType = [] {
    // Replacing the hooks drops the set this hook belongs to; the call still holds its own
    // reference, so the lambda finishes and returns normally.
    VexoPlatform::install({});
    return std::string("WiFi");
  };
  VexoPlatform::install(hooks);
  EXPECT_EQ("WiFi", VexoPlatform::vexoGetNetworkType());
  // The second call sees the empty set installed during the first.
  EXPECT_EQ("error", VexoPlatform::vexoGetNetworkType());
}

// A socket of type bound to a port of 127.0.0.1 that the kernel picks (listening, for a stream socket), and that
// address.
int boundOnLoopback(int type, sockaddr_in& address) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  // Port 0 in the zeroed address lets the kernel choose one; getsockname then reads the chosen
  // port back into address.
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
  EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  if (type == SOCK_STREAM) {
    EXPECT_EQ(0, ::listen(fd, 1));
  }
  return fd;
}

TEST(VexoPlatformTest, WithoutHooksTheProbeSocketsAreRealOnes) {
  VexoPlatform::install({});
  sockaddr_in listening{};
  const int listener = boundOnLoopback(SOCK_STREAM, listening);
  const Expected<int> connection = VexoPlatform::openProbeTcpConnection(listening, 50000);
  ASSERT_TRUE(connection.ok()) << connection.result().message();
  // Accepting shows the probe's TCP connection really reached the listener.
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(accepted, 0);

  sockaddr_in receiving{};
  const int receiver = boundOnLoopback(SOCK_DGRAM, receiving);
  const Expected<int> datagrams = VexoPlatform::openProbeUdpSocket(receiving, 51200);
  ASSERT_TRUE(datagrams.ok()) << datagrams.result().message();
  // A plain send succeeds only if the probe socket is already connected to the receiver's address.
  ASSERT_EQ(2, ::send(*datagrams, "PI", 2, 0));
  char received[4] = {};
  EXPECT_EQ(2, ::recv(receiver, received, sizeof(received), 0));

  for (int fd : {*connection, accepted, listener, *datagrams, receiver}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace doridoraz
