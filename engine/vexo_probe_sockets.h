#pragma once

#include <netinet/in.h>

#include "platform/result.h"

namespace doridoraz {

// The real sockets of the engine's own probes, which VexoPlatform opens unless a stand-in is installed. Each answers
// a non-blocking, close-on-exec socket owned by the caller, or the failure. Stateless; any thread.

// The failure code of an opener that could not make a socket at all (as opposed to one that could not connect it).
inline constexpr int kVexoProbeNoSocket = -2;

// A TCP socket with a receive buffer of receiveBufferBytes, connecting to address: connected already, or with the
// connection under way (wait until it is writable, then read SO_ERROR). A connection refused at once fails.
Expected<int> openVexoProbeTcpConnection(const sockaddr_in& address, int receiveBufferBytes);

// A UDP socket with a receive buffer of receiveBufferBytes, connected to address: send() reaches the address, and
// only datagrams from it are received.
Expected<int> openVexoProbeUdpSocket(const sockaddr_in& address, int receiveBufferBytes);

}  // namespace doridoraz
