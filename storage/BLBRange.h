#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace doridoraz {

// A byte range of an object; a negative position means "not given". A value.
struct DORIDORAZ_EXPORT BLBRange {
  BLBRange() = default;
  // initWithStart:withEnd:
  BLBRange(int64_t start, int64_t end) : startPosition(start), endPosition(end) {}

  // The Range header value: "bytes=S-E", "bytes=S-" (to the end), "bytes=-E" (the last E bytes), or, with both
  // positions negative, "bytes=S-E" with their minus signs.
  std::string toHeaderString() const;
  // "Range: " and the header value.
  std::string description() const;

  int64_t startPosition = -1;
  int64_t endPosition = -1;  // inclusive
};

}  // namespace doridoraz
