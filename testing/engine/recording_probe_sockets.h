#pragma once

// Test support: a stand-in for the engine's probe sockets that only records where they would go.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <functional>
#include <string>

#include "platform/result.h"
#include "testing/engine/engine_test_support.h"

namespace doridoraz {

// An opener for VexoPlatformHooks::openProbeTcpConnection or openProbeUdpSocket that adds "ip:port" to opened for
// each socket asked for and fails it with failure, so that nothing leaves the machine. opened must outlive its use.
inline std::function<Expected<int>(const sockaddr_in&, int)> recordingProbeOpener(LineRecorder& opened,
                                                                                  Result failure) {
  return [&opened, failure](const sockaddr_in& address, int) -> Expected<int> {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    opened.add(std::string(text) + ":" + std::to_string(ntohs(address.sin_port)));
    return failure;
  };
}

}  // namespace doridoraz
