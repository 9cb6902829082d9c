/*
 * Checks that the media engine's log sink turns levels 0 to 3 into the four engine levels and
 * drops any other level or a null text, by collecting callback lines with the console off and the
 * threshold at its lowest.
 */
#include "engine/vexo_media_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"

namespace doridoraz {
namespace {

TEST(VexoMediaEngineTest, LogCallbackMapsTheFourMediaLevels) {
  std::vector<std::pair<uint32_t, std::string>> lines;
  VexoPlatform::update([&](VexoPlatformHooks& hooks) {
    hooks.on_vexo_log_callback = [&](uint32_t level, const std::string& line) { lines.emplace_back(level, line); };
  });
  vexo_set_logcallback_available(true);
  VexoSetConsoleLogSwitch(false);
  vexo_set_output_log_level(kVlogTrace);

  // -1 and 4 fall outside the table and must write nothing; "50% done" also shows that the text is
  // not read as a format.
  for (int level : {-1, 0, 1, 2, 3, 4}) {
    vexoMediaEngineLogCallback(level, "50% done");
  }
  vexoMediaEngineLogCallback(3, nullptr);
  // Removes the hook before the checks, so the lambda that captures the local vector cannot run
  // later.
  VexoPlatform::install({});

  const std::pair<uint32_t, const char*> expected[] = {
      {10000, "DEBUG"}, {20000, "INFO "}, {30000, "WARN "}, {40000, "ERROR"}};
  ASSERT_EQ(std::size(expected), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(expected[i].first, lines[i].first);
    EXPECT_NE(std::string::npos, lines[i].second.find(std::string(expected[i].second) + ": [VEXO] 50% done\n"));
  }
}

}  // namespace
}  // namespace doridoraz
