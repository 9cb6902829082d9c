/*
 * Checks the model table's lookup on known identifiers from each device family and on identifiers
 * it must not name.
 */
#include "calls/NorvelDeviceModelTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace doridoraz {
namespace {

TEST(NorvelDeviceModelTableTest, NamesEachKnownMachineAndNoOther) {
  struct Case {
    const char* machineId;
    std::optional<std::string> name;
  };
  // Known rows include the first and last of several families and both simulators; the rest are
  // numbering gaps, newer ids, near misses in case, spacing or length, a host architecture and the
  // empty id.
  const Case cases[] = {
      {"iPhone1,1", "iPhone 1G"},
      {"iPhone5,2", "iPhone 5"},
      {"iPhone11,6", "iPhone XS Max CN"},
      {"iPhone12,1", "iPhone 11"},
      {"iPhone12,8", "iPhone SE (2nd generation)"},
      {"iPad2,7", "iPad Mini 1"},
      {"iPad6,12", "iPad 5 (Cellular)"},
      {"iPad8,12", "iPad Pro (12.9 inch, 4th generation)"},
      {"iPad11,4", "iPad Air (3rd generation)"},
      {"iPod7,1", "iPod Touch 6"},
      {"i386", "Simulator x86"},
      {"x86_64", "Simulator x64"},
      // Gaps in the numbering, newer devices and near misses are not in the table.
      {"iPhone8,3", std::nullopt},
      {"iPad6,5", std::nullopt},
      {"iPod6,1", std::nullopt},
      {"iPhone13,1", std::nullopt},
      {"iphone12,1", std::nullopt},
      {"iPhone12,1 ", std::nullopt},
      {"iPhone12", std::nullopt},
      {"aarch64", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machineId);
    EXPECT_EQ(c.name, modelNameOfMachine(c.machineId));
  }
}

}  // namespace
}  // namespace doridoraz
