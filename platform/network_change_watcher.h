#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/result.h"
#include "platform/task_queue.h"

namespace doridoraz {

// Tells of changes of the device's network: an interface that comes or goes up or down, an address or a default
// route added or removed. Several changes that arrive together are told once.
class NetworkChangeWatcher {
 public:
  virtual ~NetworkChangeWatcher() = default;
  // Starts watching: from now on onChange is posted to queue after each burst of changes. A failure, and nothing
  // watched, when the system's notifications cannot be opened or the watcher has been started before.
  // Any thread.
  [[nodiscard]] virtual Result start(std::shared_ptr<TaskQueue> queue, std::function<void()> onChange) = 0;
  // Stops watching; nothing is posted once it returns (a call already posted still runs). The destructor stops
  // too. Any thread.
  virtual void stop() = 0;
};

// The machine's watcher: route notifications of the kernel (a netlink socket of the calling thread's network
// namespace), read by a thread of its own.
std::unique_ptr<NetworkChangeWatcher> makeSystemNetworkChangeWatcher();

// The same watcher reading its notifications from fd, a datagram socket that it takes over and closes (tests give
// one end of a socket pair).
std::unique_ptr<NetworkChangeWatcher> makeNetlinkNetworkChangeWatcher(int fd);

// Whether a datagram of route notifications (netlink messages, in the host's byte order) tells of a change the
// watcher reports: an address added or removed, a default route of the main table added or removed, an interface
// removed, or one whose up or running state changed. Messages of other kinds, malformed or cut short, tell of
// nothing; reading stops at the first malformed one.
bool netlinkMessagesTellOfNetworkChange(std::span<const uint8_t> datagram);

}  // namespace doridoraz
