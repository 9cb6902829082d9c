/*
 * Turns the kernel's route notifications into one posted callback per burst of relevant changes.
 * start() opens a netlink route socket for link, address and route groups unless one was given,
 * makes an eventfd for waking, then spawns a thread running run(). run() polls both descriptors;
 * drain() reads every waiting datagram without blocking and hands each to
 * netlinkMessagesTellOfNetworkChange, which asks messageTellsOfChange about each message. stop()
 * sets stopped_ under mu_, writes the eventfd and joins; post() checks stopped_ under the same
 * lock, so nothing is queued once stop() returns.
 */
#include "platform/network_change_watcher.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace doridoraz {

namespace {

constexpr size_t kHeaderSize = sizeof(nlmsghdr);
constexpr size_t kDatagramBufferSize = 64 * 1024;

size_t alignedLength(size_t length) { return (length + NLMSG_ALIGNTO - 1) & ~size_t{NLMSG_ALIGNTO - 1}; }

// The fixed part of a message body, copied out so that a datagram at any address can be read.
template <typename T>
bool readBody(std::span<const uint8_t> body, T& out) {
  if (body.size() < sizeof(T)) {
    return false;
  }
  std::memcpy(&out, body.data(), sizeof(T));
  return true;
}

// The route's table: the RTA_TABLE attribute when there is one (tables past 255 have only that), else the header's.
uint32_t routeTable(const rtmsg& route, std::span<const uint8_t> attributes) {
  uint32_t table = route.rtm_table;
  while (attributes.size() >= sizeof(rtattr)) {
    rtattr attribute{};
    std::memcpy(&attribute, attributes.data(), sizeof(attribute));
    // A length below the attribute header would never advance the walk, and one past the end would
    // read outside the span; either ends the walk with the table found so far.
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > attributes.size()) {
      break;
    }
    // A later RTA_TABLE overrides an earlier one; one too short to hold 32 bits is skipped and the
    // header's table stays.
    if (attribute.rta_type == RTA_TABLE && attribute.rta_len >= sizeof(rtattr) + sizeof(uint32_t)) {
      std::memcpy(&table, attributes.data() + RTA_ALIGN(sizeof(rtattr)), sizeof(table));
    }
    const size_t next = RTA_ALIGN(attribute.rta_len);
    if (next >= attributes.size()) {
      break;
    }
    attributes = attributes.subspan(next);
  }
  return table;
}

bool messageTellsOfChange(uint16_t type, std::span<const uint8_t> body) {
  switch (type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
      return body.size() >= sizeof(ifaddrmsg);
    case RTM_DELLINK:
      return body.size() >= sizeof(ifinfomsg);
    case RTM_NEWLINK: {
      ifinfomsg link{};
      // ifi_change holds the flags that changed, so an update with a zero mask, such as a rename,
      // is not reported.
      return readBody(body, link) && (link.ifi_change & (IFF_UP | IFF_RUNNING | IFF_LOWER_UP)) != 0;
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
      rtmsg route{};
      if (!readBody(body, route) || route.rtm_dst_len != 0) {
        return false;
      }
      // Attributes begin after the rtmsg rounded up to four bytes; when nothing follows, the empty
      // span leaves the header's table in force.
      const size_t fixed = NLMSG_ALIGN(sizeof(rtmsg));
      return routeTable(route, fixed < body.size() ? body.subspan(fixed) : std::span<const uint8_t>()) == RT_TABLE_MAIN;
    }
    default:
      return false;
  }
}

// Reads netlink datagrams from fd on a thread of its own and posts the change callback after each burst.
class NetlinkNetworkChangeWatcher final : public NetworkChangeWatcher {
 public:
  explicit NetlinkNetworkChangeWatcher(int fd) : fd_(fd) {}
  ~NetlinkNetworkChangeWatcher() override {
    stop();
    closeFd(fd_);
    closeFd(wakeFd_);
  }
  NetlinkNetworkChangeWatcher(const NetlinkNetworkChangeWatcher&) = delete;
  NetlinkNetworkChangeWatcher& operator=(const NetlinkNetworkChangeWatcher&) = delete;

  Result start(std::shared_ptr<TaskQueue> queue, std::function<void()> onChange) override {
    std::lock_guard<std::mutex> lock(mu_);
    // stop() never clears started_, so a watcher that was started and stopped cannot be started
    // again.
    if (started_) {
      return Result::failure(Result::kGeneric, "the watcher has been started before");
    }
    if (fd_ < 0) {
      Result opened = openRouteSocket();
      if (!opened.ok()) {
        return opened;
      }
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      return Result::fromErrno("eventfd", errno);
    }
    started_ = true;
    queue_ = std::move(queue);
    onChange_ = std::move(onChange);
    thread_ = std::thread([this] { run(); });
    return Result::success();
  }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_ || !started_) {
        stopped_ = true;
        return;
      }
      stopped_ = true;
      const uint64_t one = 1;
      // The eventfd counter cannot overflow from one write, so the write cannot fail for want of room.
      [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof(one));
    }
    // Joined outside mu_ because the thread's post() takes mu_.
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  static void closeFd(int fd) {
    if (fd >= 0) {
      ::close(fd);
    }
  }

  Result openRouteSocket() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
      return Result::fromErrno("socket", errno);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      const int error = errno;
      ::close(fd);
      return Result::fromErrno("bind", error);
    }
    fd_ = fd;
    return Result::success();
  }

  // The watcher's thread: waits for datagrams or the wake-up of stop().
  void run() {
    std::vector<uint8_t> buffer(kDatagramBufferSize);
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      // The wake-up wins: once stop() has written, the thread ends even with notifications still
      // waiting.
      if (fds[1].revents != 0) {
        return;
      }
      if ((fds[0].revents & POLLIN) == 0) {
        return;  // an error or hang-up of the socket: nothing more will come
      }
      // Each wake-up drains everything queued, so notifications that arrive together lead to at
      // most one post.
      if (drain(buffer)) {
        post();
      }
    }
  }

  // Reads every datagram waiting; whether one told of a change (or some were lost for want of room).
  bool drain(std::vector<uint8_t>& buffer) {
    bool changed = false;
    for (;;) {
      sockaddr_storage from{};
      socklen_t fromLength = sizeof(from);
      const ssize_t n =
          ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        // Reading goes on because datagrams queued after the overrun may still be waiting.
        if (errno == ENOBUFS) {
          changed = true;  // the kernel dropped notifications: something changed
          continue;
        }
        return changed;
      }
      // Port id 0 is the kernel; senders of another family, such as the other end of a Unix socket
      // pair, are not filtered here.
      if (from.ss_family == AF_NETLINK && reinterpret_cast<const sockaddr_nl*>(&from)->nl_pid != 0) {
        continue;  // only the kernel speaks for the network
      }
      const size_t length = std::min(static_cast<size_t>(n), buffer.size());
      changed = netlinkMessagesTellOfNetworkChange(std::span<const uint8_t>(buffer.data(), length)) || changed;
    }
  }

  void post() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopped_) {
      queue_->async(onChange_);
    }
  }

  int fd_ = -1;
  std::thread thread_;

  std::mutex mu_;
  // Guarded by mu_; fixed once started_ is set.
  int wakeFd_ = -1;
  bool started_ = false;
  bool stopped_ = false;
  std::shared_ptr<TaskQueue> queue_;
  std::function<void()> onChange_;
};

}  // namespace

// Each nlmsg_len must cover the header and fit in what is left; the next message starts at that
// length rounded up to four. Messages after a change are still walked, and a bad length ends the
// walk keeping what earlier messages found.
bool netlinkMessagesTellOfNetworkChange(std::span<const uint8_t> datagram) {
  bool changed = false;
  while (datagram.size() >= kHeaderSize) {
    nlmsghdr header{};
    std::memcpy(&header, datagram.data(), kHeaderSize);
    if (header.nlmsg_len < kHeaderSize || header.nlmsg_len > datagram.size()) {
      break;
    }
    const std::span<const uint8_t> body = datagram.subspan(kHeaderSize, header.nlmsg_len - kHeaderSize);
    changed = messageTellsOfChange(header.nlmsg_type, body) || changed;
    const size_t next = alignedLength(header.nlmsg_len);
    // A last message that fills the datagram, or lacks its padding, ends the walk here instead of
    // taking a subspan past the end.
    if (next >= datagram.size()) {
      break;
    }
    datagram = datagram.subspan(next);
  }
  return changed;
}

std::unique_ptr<NetworkChangeWatcher> makeSystemNetworkChangeWatcher() {
  return std::make_unique<NetlinkNetworkChangeWatcher>(-1);
}

std::unique_ptr<NetworkChangeWatcher> makeNetlinkNetworkChangeWatcher(int fd) {
  return std::make_unique<NetlinkNetworkChangeWatcher>(fd);
}

}  // namespace doridoraz
