#pragma once

#include <optional>

namespace doridoraz {

// Midnight at the start of the day year-month-day in the device's time zone, in seconds since 1970; none when that
// is no day of the calendar (month 1 to 12, day within the month, 29 February only in leap years) or the system
// cannot place it. Any thread.
std::optional<double> localStartOfDay(int year, int month, int day);

}  // namespace doridoraz
