/*
 * Tests the interface list: the real system list, the renaming of Linux interface names to phone
 * names, the replaceable process-wide instance, and the caching object that reads again only after
 * a change is told on its socket. CountingReader stands in for the system read so tests can count
 * reads and force one to fail, and a Unix datagram socket pair plays the kernel's notification
 * socket.
 */
#include "platform/network_interfaces.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace doridoraz {
namespace {

InterfaceAddress v4(std::string name, std::string address) {
  return {std::move(name), AddressFamily::kIPv4, std::move(address), true};
}
InterfaceAddress v6(std::string name, std::string address) {
  return {std::move(name), AddressFamily::kIPv6, std::move(address), true};
}

std::vector<std::string> names(const std::vector<InterfaceAddress>& addresses) {
  std::vector<std::string> result;
  for (const auto& item : addresses) {
    result.push_back(item.interfaceName);
  }
  return result;
}

TEST(NetworkInterfacesTest, SystemListHoldsTheUpLoopbackAddress) {
  auto listed = makeSystemNetworkInterfaces()->addresses();
  ASSERT_TRUE(listed.ok()) << listed.result().message();
  const bool hasLoopback = std::any_of(listed->begin(), listed->end(), [](const InterfaceAddress& item) {
    // Loopback has no phone kind, so it keeps its Linux name.
    return item.interfaceName == "lo" && item.family == AddressFamily::kIPv4 && item.address == "127.0.0.1" && item.up;
  });
  EXPECT_TRUE(hasLoopback);
}

TEST(NetworkInterfacesTest, NamesLinuxInterfacesAsAPhoneWould) {
  struct Case {
    std::vector<std::string> linux;
    std::vector<std::string> phone;
  };
  // In the second case eth0 takes en0, so eth1 and wlan0, of the same kind, keep their names; in
  // the third wg0 takes utun0 before tun1 can. The last case holds only names that match no listed
  // prefix.
  const Case cases[] = {
      {{"lo", "wlp2s0", "wwan0", "tun0"}, {"lo", "en0", "pdp_ip0", "utun0"}},
      {{"eth0", "eth1", "wlan0"}, {"en0", "eth1", "wlan0"}},
      {{"enp3s0", "wg0", "tun1"}, {"en0", "utun0", "tun1"}},
      {{"docker0", "veth12", "br-1"}, {"docker0", "veth12", "br-1"}},
  };
  for (const auto& c : cases) {
    std::vector<InterfaceAddress> input;
    for (const auto& name : c.linux) {
      input.push_back(v4(name, "192.0.2.1"));
    }
    EXPECT_EQ(c.phone, names(phoneInterfaceNames(input)));
  }
}

TEST(NetworkInterfacesTest, EveryAddressOfARenamedInterfaceFollowsIt) {
  // wlan0 comes first, so it gets en0 and eth0 keeps its name; the IPv6 address of wlan0, two
  // entries later, gets en0 too through the remembered mapping.
  const auto renamed = phoneInterfaceNames(
      {v4("wlan0", "192.0.2.5"), v4("eth0", "198.51.100.3"), v6("wlan0", "2001:db8::5"), v6("eth0", "2001:db8::3")});
  EXPECT_EQ((std::vector<std::string>{"en0", "eth0", "en0", "eth0"}), names(renamed));
  EXPECT_EQ("2001:db8::5", renamed[2].address);
}

class FixedInterfaces final : public NetworkInterfaces {
 public:
  Expected<std::vector<InterfaceAddress>> addresses() const override {
    return std::vector<InterfaceAddress>{v4("en0", "192.0.2.9")};
  }
};

TEST(NetworkInterfacesTest, InstalledInterfacesReplaceTheSystemsUntilRemoved) {
  auto fake = std::make_shared<FixedInterfaces>();
  installNetworkInterfaces(fake);
  EXPECT_EQ(fake.get(), networkInterfaces().get());
  // Installing null restores a system instance, which is a different object from the fake and
  // never null.
  installNetworkInterfaces(nullptr);
  EXPECT_NE(fake.get(), networkInterfaces().get());
  EXPECT_NE(nullptr, networkInterfaces());
}

// A list reader that counts its reads and gives the count as the address of its one interface.
struct CountingReader {
  std::shared_ptr<int> reads = std::make_shared<int>(0);
  std::shared_ptr<bool> failNext = std::make_shared<bool>(false);
  InterfaceListReader reader() const {
    // The counters are shared pointers, so the reader held inside the object and this struct see
    // the same numbers.
    return [reads = reads, failNext = failNext]() -> Expected<std::vector<InterfaceAddress>> {
      ++*reads;
      if (std::exchange(*failNext, false)) {
        return Result::failure(5, "cannot list");
      }
      return std::vector<InterfaceAddress>{v4("en0", "192.0.2." + std::to_string(*reads))};
    };
  }
};

std::string firstAddress(const NetworkInterfaces& interfaces) {
  auto listed = interfaces.addresses();
  return listed.ok() && !listed->empty() ? listed->front().address : "(" + listed.result().message() + ")";
}

TEST(NetworkInterfacesTest, TheListIsReadAgainOnlyAfterAChangeIsTold) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair));
  CountingReader counting;
  // Nothing has been sent, so the first call reads because no list is kept and the second reuses
  // it.
  auto interfaces = makeNetworkInterfacesReadOnChange(counting.reader(), pair[0]);
  EXPECT_EQ("192.0.2.1", firstAddress(*interfaces));
  EXPECT_EQ("192.0.2.1", firstAddress(*interfaces));
  EXPECT_EQ(1, *counting.reads);

  // Several changes told together cost one read.
  for (int i = 0; i < 3; ++i) {
    // All three one-byte datagrams are taken in the next call's drain, which costs a single read,
    // the second.
    ASSERT_EQ(1, ::send(pair[1], "x", 1, 0));
  }
  EXPECT_EQ("192.0.2.2", firstAddress(*interfaces));
  EXPECT_EQ("192.0.2.2", firstAddress(*interfaces));
  EXPECT_EQ(2, *counting.reads);

  // A read that fails is not kept.
  ASSERT_EQ(1, ::send(pair[1], "x", 1, 0));
  *counting.failNext = true;
  // The told change drops the kept list; the read fails (read 3) and nothing is kept, so the next
  // call reads again (read 4) with no datagram waiting.
  EXPECT_EQ("(cannot list)", firstAddress(*interfaces));
  EXPECT_EQ("192.0.2.4", firstAddress(*interfaces));
  EXPECT_EQ("192.0.2.4", firstAddress(*interfaces));
  EXPECT_EQ(4, *counting.reads);

  ::close(pair[1]);
}

TEST(NetworkInterfacesTest, WithoutNotificationsEveryCallReads) {
  CountingReader counting;
  auto interfaces = makeNetworkInterfacesReadOnChange(counting.reader(), -1);
  EXPECT_EQ("192.0.2.1", firstAddress(*interfaces));
  EXPECT_EQ("192.0.2.2", firstAddress(*interfaces));
}

}  // namespace
}  // namespace doridoraz
