#pragma once

// Stand-ins for the engine's own probe sockets, for the fuzz targets that run the engine. The service's messages
// name where the cellular number lookup connects and where the relay speed test sends its datagrams, and a fuzzer
// mutates those addresses; the stand-ins let the engine's logic run on every address an input names while its
// sockets stay local pairs, so nothing leaves the machine. The lookup's pair already holds a reply; the speed
// test's pair has no far end, so its datagrams fail to send. Each stand-in also checks that the engine never opens
// a probe towards an address that its own rule refuses.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "engine/vexo_platform.h"
#include "engine/vexo_probe_address.h"
#include "fuzz/fuzz_input.h"
#include "platform/result.h"

namespace doridoraz {

// What the stand-in server answers a lookup.
inline constexpr char kStandinPhoneNumberReply[] = "+10000000000";

class ProbeStandins {
 public:
  ProbeStandins() = delete;

  // Installs the stand-ins in place of the real probe sockets, keeping the other platform hooks. Any thread.
  static void install() {
    VexoPlatform::update([](VexoPlatformHooks& hooks) {
      hooks.openProbeTcpConnection = openConnection;
      hooks.openProbeUdpSocket = openDatagramSocket;
    });
  }

  // Closes the server ends of the lookups' connections handed out so far: a lookup still waiting sees its
  // connection end. Call after each input, so that descriptors do not pile up. Any thread.
  static void closeServerEnds() {
    std::vector<int> ends;
    {
      std::lock_guard<std::mutex> lock(mu());
      ends.swap(serverEnds());
    }
    for (int fd : ends) {
      ::close(fd);
    }
  }

 private:
  static void checkAllowed(const sockaddr_in& address) {
    fuzzCheck(!vexoProbeAddressRefusal(address.sin_addr, /*allowLoopback=*/false),
              "the engine opened a probe towards an address its rule refuses");
  }

  static Expected<int> openConnection(const sockaddr_in& address, int) {
    checkAllowed(address);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      return Result::fromErrno("socketpair", errno);
    }
    // The reply waits for the request; a pair's buffer holds it whole.
    (void)!::write(pair[1], kStandinPhoneNumberReply, sizeof(kStandinPhoneNumberReply) - 1);
    std::lock_guard<std::mutex> lock(mu());
    serverEnds().push_back(pair[1]);
    return pair[0];
  }

  static Expected<int> openDatagramSocket(const sockaddr_in& address, int) {
    checkAllowed(address);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      return Result::fromErrno("socketpair", errno);
    }
    ::close(pair[1]);
    return pair[0];
  }

  static std::mutex& mu() {
    static std::mutex* const mutex = new std::mutex();
    return *mutex;
  }
  // Guarded by mu().
  static std::vector<int>& serverEnds() {
    static std::vector<int>* const ends = new std::vector<int>();
    return *ends;
  }
};

}  // namespace doridoraz
