/*
 * Checks the line count of a failure run: 12225 failures give one line with the first failure's
 * message, and the next success reports the count. A second success adds nothing, and a single
 * failure is reported in the singular.
 */
#include "platform/write_failure_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doridoraz {
namespace {

TEST(WriteFailureLogTest, ARunOfFailuresCostsOneLineAndTheWriteThatSucceedsAfterItOneMore) {
  std::vector<std::string> lines;
  WriteFailureLog log("user defaults /data/prefs.json", [&lines](const std::string& line) { lines.push_back(line); });

  log.succeeded();
  EXPECT_TRUE(lines.empty()) << "a write that succeeds after others that did is not told";
  for (int n = 0; n < 12'225; ++n) {
    // Only the first message is expected in the lines; the other 12224 are only counted.
    log.failed(Result::failure(28, n == 0 ? "write: No space left on device" : "another failure"));
  }
  log.told(Result::success());
  // This success finds the count already reset to 0, so it writes no line.
  log.told(Result::success());
  // One failure then reads in the singular.
  log.told(Result::failure(2, "mkostemp: No such file or directory"));
  log.succeeded();

  EXPECT_EQ((std::vector<std::string>{
                "user defaults /data/prefs.json: write: No space left on device",
                "user defaults /data/prefs.json: written again after 12225 failed writes",
                "user defaults /data/prefs.json: mkostemp: No such file or directory",
                "user defaults /data/prefs.json: written again after 1 failed write",
            }),
            lines);
}

}  // namespace
}  // namespace doridoraz
