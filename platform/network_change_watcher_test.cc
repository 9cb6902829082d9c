/*
 * Tests the netlink classifier on hand-built datagrams, and the watcher itself both on a Unix
 * datagram socket pair and, where a network namespace can be made, on the kernel's own
 * notifications. MessageBuilder lays out messages the way the reader walks them; tableAttribute,
 * route and link fill the bodies that the case table varies. InlineQueue runs each posted callback
 * at once, and the callbacks note into a ThreadTrace that the tests wait on.
 */
#include "platform/network_change_watcher.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

// One netlink message: header, fixed body, then attributes, each padded to four bytes.
class MessageBuilder {
 public:
  template <typename Body>
  MessageBuilder& add(uint16_t type, const Body& body, std::vector<uint8_t> attributes = {}) {
    // The body takes its size rounded to four, so attributes begin where the reader's
    // NLMSG_ALIGN(sizeof(rtmsg)) points: a 12-byte rtmsg with an 8-byte table attribute makes a
    // message of 16 + 12 + 8 = 36 bytes.
    std::vector<uint8_t> message(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(Body)) + attributes.size());
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(message.size());
    header.nlmsg_type = type;
    std::memcpy(message.data(), &header, sizeof(header));
    std::memcpy(message.data() + NLMSG_HDRLEN, &body, sizeof(Body));
    std::copy(attributes.begin(), attributes.end(), message.begin() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(Body)));
    bytes_.insert(bytes_.end(), message.begin(), message.end());
    // Pads the whole run to four bytes so the next message added starts where the reader's
    // alignedLength puts it.
    bytes_.resize(NLMSG_ALIGN(bytes_.size()));
    return *this;
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> tableAttribute(uint32_t table) {
  std::vector<uint8_t> attribute(RTA_LENGTH(sizeof(table)));
  rtattr header{static_cast<unsigned short>(attribute.size()), RTA_TABLE};
  std::memcpy(attribute.data(), &header, sizeof(header));
  std::memcpy(attribute.data() + RTA_LENGTH(0), &table, sizeof(table));
  return attribute;
}

rtmsg route(uint8_t dstLen, uint8_t table) {
  rtmsg body{};
  body.rtm_family = AF_INET6;
  body.rtm_dst_len = dstLen;
  body.rtm_table = table;
  return body;
}

ifinfomsg link(uint32_t change) {
  ifinfomsg body{};
  body.ifi_index = 2;
  body.ifi_change = change;
  return body;
}

TEST(NetworkChangeWatcherTest, TellsAddressDefaultRouteAndLinkStateChangesOnly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    bool change;
  };
  const ifaddrmsg address{AF_INET6, 64, 0, 0, 2};
  // The two table-attribute cases show the attribute winning over the header: compat in the header
  // with RTA_TABLE naming main counts, main in the header with RTA_TABLE 1000 does not. The mixed
  // case shows one change anywhere in a datagram is enough.
  const Case cases[] = {
      {"address added", MessageBuilder().add(RTM_NEWADDR, address).bytes(), true},
      {"address removed", MessageBuilder().add(RTM_DELADDR, address).bytes(), true},
      {"default route added", MessageBuilder().add(RTM_NEWROUTE, route(0, RT_TABLE_MAIN)).bytes(), true},
      {"default route removed", MessageBuilder().add(RTM_DELROUTE, route(0, RT_TABLE_MAIN)).bytes(), true},
      {"route to a subnet", MessageBuilder().add(RTM_NEWROUTE, route(64, RT_TABLE_MAIN)).bytes(), false},
      {"default route of the local table", MessageBuilder().add(RTM_NEWROUTE, route(0, RT_TABLE_LOCAL)).bytes(), false},
      {"table attribute names the main table",
       MessageBuilder().add(RTM_NEWROUTE, route(0, RT_TABLE_COMPAT), tableAttribute(RT_TABLE_MAIN)).bytes(), true},
      {"table attribute names another table",
       MessageBuilder().add(RTM_NEWROUTE, route(0, RT_TABLE_MAIN), tableAttribute(1000)).bytes(), false},
      {"interface went up", MessageBuilder().add(RTM_NEWLINK, link(IFF_UP)).bytes(), true},
      {"carrier lost", MessageBuilder().add(RTM_NEWLINK, link(IFF_LOWER_UP)).bytes(), true},
      {"interface renamed", MessageBuilder().add(RTM_NEWLINK, link(0)).bytes(), false},
      {"interface removed", MessageBuilder().add(RTM_DELLINK, link(0)).bytes(), true},
      {"neighbour entry", MessageBuilder().add(RTM_NEWNEIGH, address).bytes(), false},
      {"change after an unrelated message",
       MessageBuilder().add(RTM_NEWNEIGH, address).add(RTM_DELADDR, address).bytes(), true},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.change, netlinkMessagesTellOfNetworkChange(c.datagram));
  }
}

TEST(NetworkChangeWatcherTest, MalformedDatagramsTellOfNothing) {
  const ifaddrmsg address{AF_INET, 24, 0, 0, 2};
  std::vector<uint8_t> whole = MessageBuilder().add(RTM_NEWADDR, address).bytes();

  // Losing the last byte makes nlmsg_len exceed the datagram, so the message is dropped rather
  // than read short.
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
  EXPECT_FALSE(netlinkMessagesTellOfNetworkChange(cut));

  std::vector<uint8_t> lengthPastTheEnd = whole;
  const uint32_t tooLong = static_cast<uint32_t>(whole.size() + 4);
  std::memcpy(lengthPastTheEnd.data(), &tooLong, sizeof(tooLong));
  EXPECT_FALSE(netlinkMessagesTellOfNetworkChange(lengthPastTheEnd));

  // A length shorter than the header would otherwise never move the reader on.
  std::vector<uint8_t> zeroLength = MessageBuilder().add(RTM_NEWNEIGH, address).bytes();
  const uint32_t zero = 0;
  std::memcpy(zeroLength.data(), &zero, sizeof(zero));
  // The good message after the broken one is never reached, so its address change goes untold.
  zeroLength.insert(zeroLength.end(), whole.begin(), whole.end());
  EXPECT_FALSE(netlinkMessagesTellOfNetworkChange(zeroLength));

  // A body too short for its kind.
  nlmsghdr bare{NLMSG_HDRLEN, RTM_NEWADDR, 0, 0, 0};
  // A header claiming only its own 16 bytes leaves NEWADDR an empty body, shorter than ifaddrmsg.
  std::vector<uint8_t> headerOnly(sizeof(bare));
  std::memcpy(headerOnly.data(), &bare, sizeof(bare));
  EXPECT_FALSE(netlinkMessagesTellOfNetworkChange(headerOnly));

  // Read from an odd address: the reader copies, it never casts.
  std::vector<uint8_t> shifted(1);
  shifted.insert(shifted.end(), whole.begin(), whole.end());
  // The span starts one byte into the vector, so the header sits at a misaligned address.
  EXPECT_TRUE(netlinkMessagesTellOfNetworkChange(std::span<const uint8_t>(shifted).subspan(1)));
}

// Runs each task at once, on the posting thread.
class InlineQueue final : public TaskQueue {
 public:
  // Running the task inside async means onChange runs on the watcher's thread while post() holds
  // the watcher's lock.
  void async(Task task) override { task(); }
  void asyncAfter(Duration, Task task) override { task(); }
  bool isCurrent() const override { return false; }
  const std::string& name() const override { return name_; }

 private:
  std::string name_ = "inline";
};

// Captures the trace by reference, so the trace must outlive every callback the watcher runs.
std::function<void()> noteIn(ThreadTrace& trace) {
  return [&trace] { trace.add("change"); };
}

TEST(NetworkChangeWatcherTest, PostsOnceForEachBurstThatTellsOfAChangeAndNothingAfterStop) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair));
  const int sender = pair[1];
  std::unique_ptr<NetworkChangeWatcher> watcher = makeNetlinkNetworkChangeWatcher(pair[0]);
  ThreadTrace changes;
  ASSERT_TRUE(watcher->start(std::make_shared<InlineQueue>(), noteIn(changes)).ok());
  EXPECT_FALSE(watcher->start(std::make_shared<InlineQueue>(), noteIn(changes)).ok());

  const ifaddrmsg address{AF_INET, 24, 0, 0, 2};
  const std::vector<uint8_t> neighbour = MessageBuilder().add(RTM_NEWNEIGH, address).bytes();
  const std::vector<uint8_t> added = MessageBuilder().add(RTM_NEWADDR, address).bytes();
  ASSERT_EQ(static_cast<ssize_t>(neighbour.size()), ::send(sender, neighbour.data(), neighbour.size(), 0));
  ASSERT_EQ(static_cast<ssize_t>(added.size()), ::send(sender, added.data(), added.size(), 0));
  // The neighbour datagram alone tells of nothing, so only the address datagram brings a note;
  // whether both are drained in one burst or two, exactly one note results.
  ASSERT_EQ(1u, changes.waitFor(1).size());
  // Sent after the first note was seen, this datagram starts a new burst and so a second note.
  ASSERT_EQ(static_cast<ssize_t>(added.size()), ::send(sender, added.data(), added.size(), 0));
  ASSERT_EQ(2u, changes.waitFor(2).size());

  watcher->stop();
  // The socket still accepts the datagram, but the thread has ended at stop() and post() would see
  // stopped_, so the count stays at two.
  EXPECT_EQ(static_cast<ssize_t>(added.size()), ::send(sender, added.data(), added.size(), 0));
  watcher.reset();
  EXPECT_EQ(2u, changes.entries().size());
  ::close(sender);
}

// The kernel's own notifications, in a network namespace of the test's own where it may bring the loopback
// interface up. Skipped where the system lets no namespace be made.
TEST(NetworkChangeWatcherTest, KernelNotifiesWhenAnInterfaceComesUp) {
  std::string skipped;
  bool told = false;
  Result started;
  // Namespaces belong to threads: this one enters a new namespace, and the watcher's thread, made from it, follows.
  std::thread inNamespace([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("no network namespace: ") + std::strerror(errno);
      return;
    }
    // Made inside the new namespace, so its socket listens to that namespace's kernel.
    std::unique_ptr<NetworkChangeWatcher> watcher = makeSystemNetworkChangeWatcher();
    ThreadTrace changes;
    started = watcher->start(std::make_shared<InlineQueue>(), noteIn(changes));
    if (!started.ok()) {
      return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
      skipped = "cannot read the loopback interface";
      ::close(fd);
      return;
    }
    // Bringing lo up makes the kernel send a link notification; the test passes once a note
    // arrives.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      skipped = "cannot bring the loopback interface up";
      ::close(fd);
      return;
    }
    ::close(fd);
    told = !changes.waitFor(1).empty();
  });
  // Results are read only after join, so the thread's writes to skipped, told and started are
  // visible here.
  inNamespace.join();
  if (!skipped.empty()) {
    // A system that refuses the namespace or the interface change skips the test instead of
    // failing it.
    GTEST_SKIP() << skipped;
  }
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace doridoraz
