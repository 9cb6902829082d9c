/*
 * Checks that platformLog writes exactly one line to standard error: a date, a time to the
 * millisecond, and the process and thread ids, then the formatted message.
 */
#include "platform/platform_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace doridoraz {
namespace {

TEST(PlatformLogTest, WritesOneStampedLineToStandardError) {
  testing::internal::CaptureStderr();
  platformLog("Camera authStatus:[%ld]", 3L);
  const std::string out = testing::internal::GetCapturedStderr();
  // The expected thread id is the calling thread's.
  const std::string ids = std::to_string(getpid()) + ":" + std::to_string(gettid());
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} doridoraz\[)" + ids +
                                               R"(\] Camera authStatus:\[3\]\n)")))
      << out;
}

}  // namespace
}  // namespace doridoraz
