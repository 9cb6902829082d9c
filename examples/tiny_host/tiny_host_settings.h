#pragma once

// What the tiny host reads of its settings file, apart from the program so that it can be tried on any text.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tiny_host {

// The longest gateway time-out the settings file may ask for: an hour.
inline constexpr int64_t kMaxGatewayTimeoutMs = 3'600'000;

// The "key=value" lines of the settings file: the key is what comes before the line's first "=", the value the rest
// of the line. Lines without "=" are skipped; a key given again takes its last value.
inline std::map<std::string, std::string> parseSettings(std::string_view text) {
  std::map<std::string, std::string> settings;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const size_t equals = line.find('='); equals != std::string_view::npos) {
      settings[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
  }
  return settings;
}

// A number of milliseconds from 1 to kMaxGatewayTimeoutMs written in decimal digits alone; none for any other text.
inline std::optional<std::chrono::milliseconds> millisecondsOf(std::string_view text) {
  if (text.empty() || text.size() > 7) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxGatewayTimeoutMs) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(value);
}

}  // namespace tiny_host
