#include <gtest/gtest.h>
#include <stdlib.h>

#include "storage/BLBHostProbes.h"

namespace doridoraz {
namespace {

class SystemHostProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
};

TEST_F(SystemHostProbesTest, ProxyComesFromTheProxyVariables) {
  struct Case {
    const char* https;
    const char* noProxy;
    std::optional<std::string> host;
    std::optional<int64_t> port;
    bool any;
  };
  const Case kCases[] = {
      {nullptr, nullptr, std::nullopt, std::nullopt, false},
      {"http://proxy.local:3128", nullptr, "proxy.local", 3128, true},
      {"http://user:secret@proxy.local:3128/", nullptr, "proxy.local", 3128, true},
      {"proxy.local", nullptr, "proxy.local", std::nullopt, true},
      {"http://proxy.local:99999", nullptr, "proxy.local", std::nullopt, true},
      {"http://proxy.local:3128", "localhost,.corvan.com", std::nullopt, std::nullopt, false},
      {"http://proxy.local:3128", "*", std::nullopt, std::nullopt, false},
      {"http://proxy.local:3128", "other.com", "proxy.local", 3128, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.https ? c.https : "-") + " / " + (c.noProxy ? c.noProxy : "-"));
    c.https ? setenv("https_proxy", c.https, 1) : unsetenv("https_proxy");
    c.noProxy ? setenv("no_proxy", c.noProxy, 1) : unsetenv("no_proxy");
    std::optional<BLBProxyEntry> proxy = systemHostProbes()->firstProxyForUrl("https://www.corvan.com");
    ASSERT_EQ(c.any, proxy.has_value());
    if (proxy) {
      EXPECT_EQ(c.host, proxy->host);
      EXPECT_EQ(c.port, proxy->port);
    }
  }
}

TEST_F(SystemHostProbesTest, FreeSpaceIsReadFromTheHomeFileSystem) {
  std::optional<int64_t> freeBytes = systemHostProbes()->freeBytesOfHomeFileSystem();
  ASSERT_TRUE(freeBytes.has_value());
  EXPECT_GE(*freeBytes, 0);
}

}  // namespace
}  // namespace doridoraz
