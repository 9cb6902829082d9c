#pragma once

// The line a recording fake writes for one call it receives, so that tests compare calls as text.

#include <cstdint>
#include <string>

namespace doridoraz {

// One argument of a call line: texts as they are, flags as 0 or 1, integers in decimal.
inline std::string argText(const std::string& text) { return text; }
inline std::string argText(const char* text) { return text; }
inline std::string argText(bool flag) { return flag ? "1" : "0"; }
inline std::string argText(int32_t number) { return std::to_string(number); }

// "<name>(<arg>,<arg>...)".
template <typename... Args>
std::string callText(const std::string& name, const Args&... args) {
  std::string text = name + "(";
  bool first = true;
  ((text += (first ? "" : ",") + argText(args), first = false), ...);
  return text + ")";
}

}  // namespace doridoraz
