#pragma once

// What the fuzz targets share: a reader of the fuzzer's bytes that takes a few leading choices off the front and
// splits the rest into parts, and the check that stops the run when a property that must hold does not.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace doridoraz {

// Stops the run with a message when a property of the parser under test does not hold, so that the fuzzer keeps
// the input that broke it. A plain function rather than assert: fuzz builds may define NDEBUG.
inline void fuzzCheck(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// The fuzzer's bytes, read from the front. One thread.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 when none is left.
  uint8_t takeByte() {
    if (rest_.empty()) {
      return 0;
    }
    const auto byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  // The bytes up to the next separator (which is dropped), or all that is left.
  std::string_view takeUntil(std::string_view separator) {
    const size_t at = rest_.find(separator);
    const std::string_view part = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + separator.size());
    return part;
  }
  // What is left, all of it.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The parts of text between separators, in order (an empty text gives one empty part).
inline std::vector<std::string_view> splitFuzzText(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + separator.size());
  }
}

}  // namespace doridoraz
