#pragma once

// Test support of the calls' and rooms' tests: the ways in which a call or room goes stale, after which its
// operations must leave the engine kit, the façade and the conversation that follows alone.

namespace doridoraz {

enum class Staleness {
  // The call or room has ended.
  kEnded,
  // The service core has begun a newer conversation since it was made.
  kFollowed,
};

inline constexpr Staleness kStalenesses[] = {Staleness::kEnded, Staleness::kFollowed};

inline const char* nameOf(Staleness staleness) {
  return staleness == Staleness::kEnded ? "ended" : "followed by a newer conversation";
}

}  // namespace doridoraz
