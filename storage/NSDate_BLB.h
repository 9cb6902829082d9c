#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace doridoraz {

// The storage client's clock-skew-corrected time and HTTP dates. Dates are milliseconds since 1970-01-01 00:00 UTC.
// Any thread.

// Stores the skew, the device clock minus the service's clock in seconds (positive when the device is ahead).
// One value for the process; readers see the old or the new value whole.
void blb_setClockSkew(double seconds);
double blb_clockSkew();
// Now minus the skew: the service's time as the device best knows it.
int64_t blb_clockSkewFixedDate();
// The date of an HTTP date text "EEE, dd MMM yyyy HH:mm:ss z" (English names, zone GMT or UTC, or GMT with an
// offset such as "GMT+08:00"); nothing when the text does not parse or names an impossible date.
std::optional<int64_t> blb_dateFromString(const std::string& text);
// The HTTP date text of date, in GMT with English names whatever the device's zone and language:
// "Thu, 01 Jan 1970 00:00:00 GMT". Milliseconds are dropped.
std::string blb_asStringValue(int64_t dateMs);

}  // namespace doridoraz
