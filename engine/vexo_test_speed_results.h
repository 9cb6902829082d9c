#pragma once

#include <cstdint>
#include <vector>

#include "engine/vexo_test_speed_result_item.h"

namespace doridoraz {

// The set name of the engine's own relay tests; their results become the "ts" analytics record, while the
// results of the server's tests go back to it as "reportTestSpeed".
inline constexpr const char* kVexoTurnSpeedSet = "TURNSPEED";

// A relay speed-test request and, after the test, its report. A value.
struct VexoTestSpeedResults {
  // One item per host, in order. A report may hold fewer items than its request (hosts whose socket could not be
  // opened are left out), or none.
  std::vector<VexoTestSpeedResultItem> items;
  int32_t reason = 0;    // a VEXO_PINGTEST_TURN_REASON
  int32_t interval = 0;  // milliseconds between two datagrams to one host; 0 in a report

  bool operator==(const VexoTestSpeedResults&) const = default;
};

// True when the report is one of the engine's own relay tests: its first item is of the set "TURNSPEED". An empty
// report has no first item and is not one.
inline bool isVexoTurnSpeedResult(const VexoTestSpeedResults& results) {
  return !results.items.empty() && results.items.front().set == kVexoTurnSpeedSet;
}

}  // namespace doridoraz
