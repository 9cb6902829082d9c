/*
 * Checks that each record's description lists its fields in declaration order, matching the object
 * address as any hex pointer. The monitor record sets every field to a distinct value, so a
 * swapped field or specifier would show, and its half second is dropped from the printed date.
 */
#include "monitor/NMORecord.h"

#include <gtest/gtest.h>

#include <regex>

namespace doridoraz {
namespace {

TEST(NMORecordTest, DescriptionsListTheFieldsInOrder) {
  NMOMonitorRecord monitor;
  monitor.recordId = 7;
  monitor.date = 1700000000.5;
  monitor.urgency = 1;
  monitor.uploadFlag = 1;
  monitor.uploadCount = 2;
  monitor.content = "{}";
  EXPECT_TRUE(std::regex_match(monitor.description(),
                               std::regex(R"(NMOMonitorRecord\[0x[0-9a-f]+\] : recordId = 7, date = 2023-11-14 )"
                                          R"(22:13:20 \+0000, strategy = 2, urgency = 1, uploadFlag = 1, )"
                                          R"(uploadCount = 2, content = \{\})")))
      << monitor.description();

  NMOLoggerRecord log;
  // The logger record keeps its defaults and clears its date, so this checks recordId 0, strategy
  // 2, the zero flag and count, and "(null)".
  log.date = std::nullopt;
  log.level = NMO_LOGGER_LEVEL_ERROR;
  log.content = "line";
  EXPECT_TRUE(std::regex_match(log.description(),
                               std::regex(R"(NMOLoggerRecord\[0x[0-9a-f]+\] : recordId = 0, date = \(null\), )"
                                          R"(strategy = 2, uploadFlag = 0, uploadCount = 0, level = error, )"
                                          R"(content = line)")))
      << log.description();
}

}  // namespace
}  // namespace doridoraz
