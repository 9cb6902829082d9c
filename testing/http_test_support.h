#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

// Test support shared by the local HTTP servers.

// Header names and values in the order they came.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (any case); empty when there is none.
std::string headerIn(const HeaderList& headers, const std::string& name);
bool hasHeaderIn(const HeaderList& headers, const std::string& name);

// A TCP socket listening on 127.0.0.1 at a port the kernel picks.
struct LoopbackListener {
  int fd = -1;
  uint16_t port = 0;
};
// The failure names the call that failed; no socket is left open then.
Expected<LoopbackListener> listenOnLoopback(int backlog);
// Waits for the next connection on listenFd and returns its socket (close-on-exec); -1 once stopFd is readable or
// waiting fails. A failed accept is passed over.
int acceptUnlessStopped(int listenFd, int stopFd);
// Sends all length bytes (no SIGPIPE); false once the peer is gone or sending fails.
bool sendAll(int fd, const char* data, size_t length);
// A client of the local servers: connects to 127.0.0.1:port, sends request as it is and returns every byte that
// comes back until the server closes the connection; the failure names the call that failed.
Expected<std::string> exchangeOnLoopback(uint16_t port, const std::string& request);

}  // namespace doridoraz
