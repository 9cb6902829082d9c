#pragma once

#include <cstddef>
#include <string_view>

namespace doridoraz {

// How many values a received JSON text holds, told before a reader builds a tree of them: a tree costs some 100
// bytes and a microsecond per value, so a text of small values (a list of a million zeros) would otherwise cost far
// more than its length. Any thread; no state.

// The most values that a JSON text may hold to be read, some twice what real messages hold: the largest engine
// message, a join answer listing 4096 users with six fields each beside 32 relays, holds about 29,000, and a room's
// envelope listing 4096 members with their seven fields about 33,000.
inline constexpr size_t kMaxJsonValues = 65'536;

// The number of values in text, in one pass that builds nothing: the outermost value, plus the first element of
// each array or object that is not empty, plus one per comma; strings (with their escapes) and comments are
// skipped, and a zero byte outside them ends the text, as it ends a reader's. Member names are not values. For a
// text that a reader takes, that is at least the number of values it builds (one more per trailing comma, and
// duplicate members count each time), and exactly that number for strict JSON. Counting stops once it passes
// limit: the result is then limit + 1.
size_t countJsonValues(std::string_view text, size_t limit);

}  // namespace doridoraz
