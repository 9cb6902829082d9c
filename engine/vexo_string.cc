/*
 * Turns an optional platform text into a std::string, absent giving empty.
 */
#include "engine/vexo_string.h"

namespace doridoraz {

std::string stdStringForString(const std::optional<std::string>& text) { return text.value_or(std::string()); }

}  // namespace doridoraz
