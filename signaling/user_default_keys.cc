/*
 * Reads a text kept in user defaults, giving the empty text when none is kept.
 */
#include "signaling/user_default_keys.h"

#include "platform/user_defaults.h"

namespace doridoraz {

std::string storedText(const char* key) { return UserDefaults::standard().stringForKey(key).value_or(""); }

}  // namespace doridoraz
