// What the library's threads may use while the process exits stays usable after main has returned: a host that
// returns from main while signed in leaves the main queue, the engine's threads and the upload and transfer queues
// running while the process destroys its statics.

#include <gtest/gtest.h>
#include <json/value.h>
#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/get_4g_ip_address.h"
#include "monitor/PLXCommonUtils.h"
#include "platform/data_root.h"
#include "platform/executor.h"
#include "service/DoridoRAZ.h"
#include "signaling/RTCTool.h"
#include "storage/BLBHostProbes.h"
#include "storage/BLBNSLogger.h"
#include "storage/BLBRequestInterceptor.h"
#include "storage/NSString_BLB.h"
#include "storage/ipv6/BLBIPv6Probes.h"
#include "testing/folder_shared_with_child.h"
#include "testing/scoped_temp_dir.h"

namespace doridoraz {
namespace {

// In a child process: runs use, then exits, and runs use again from an exit handler that comes after the
// destructors of every static that the first use made, as a thread of the library may still run it then. A use of
// a destroyed static ends the child with the address sanitizer's report instead of exit code 0.
[[noreturn]] void useAgainOnceStaticsAreDestroyed(std::function<void()> use) {
  static std::function<void()>* const again = new std::function<void()>(std::move(use));
  // Registered before the first use, so that it runs after the destructors that the first use registers.
  std::atexit([] { (*again)(); });
  (*again)();
  std::exit(0);
}

struct StaticUse {
  const char* name;
  std::function<void()> use;
};

TEST(ExitTimeStaticsTest, WhatTheLibrarysThreadsUseOutlivesMain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kRootVariable[] = "DORIDORAZ_EXIT_STATICS_ROOT";
  std::optional<ScopedTempDir> owned;
  const std::string root = folderSharedWithChild(kRootVariable, owned);
  const StaticUse uses[] = {
      {"the main queue's executor", [] { (void)mainQueueExecutor(); }},
      {"the global queue's executor", [] { (void)globalQueueExecutor(); }},
      {"the inline executor", [] { (void)defaultExecutor(); }},
      {"a signaling request",
       [] {
         Json::Value parameters(Json::objectValue);
         parameters["msgType"] = "cs_heart_beat";
         (void)RTCTool::shareInstance().composeSignalingWithToken_withParameterDic(nullptr, parameters);
       }},
      {"the radio access name of an upload",
       [] { (void)PLXCommonUtils::netTypeOfRadioAccessTechnology(std::string("CTRadioAccessTechnologyLTE")); }},
      {"the address check of a join", [] { (void)Get4GIPAddress::isValidatIP(std::string("192.168.10.20")); }},
      {"a video view's size", [] { (void)DoridoRAZ::videoSizeForResolutionType(3); }},
      {"a transfer's log", [] { (void)BLBNSLogger::sharedInstance(); }},
      {"a transfer's User-Agent",
       [] { (void)BLBUASettingInterceptor(std::weak_ptr<BLBClientConfiguration>()).getUserAgent(std::nullopt); }},
      {"a transfer's host probes", [] { (void)systemHostProbes(); }},
      {"a transfer's IPv6 probes", [] { (void)systemIPv6Probes(); }},
      {"a resumable upload's record folder", [] { (void)blb_documentDirectory(); }},
  };
  for (const StaticUse& c : uses) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          setDataRoot(root);
          useAgainOnceStaticsAreDestroyed(c.use);
        },
        testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(0, ::unsetenv(kRootVariable));
}

}  // namespace
}  // namespace doridoraz
