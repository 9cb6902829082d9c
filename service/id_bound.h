#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace doridoraz {

// The longest id, in bytes, that the façade takes from its host: user ids, custom ids, callee ids, room ids,
// telephone numbers and the targets of custom messages. The service issues none longer; a longer one is refused
// before it is logged, kept or sent, since every log line, monitor record and resent request would copy it whole.
inline constexpr size_t kMaxIdBytes = 256;

inline bool idTooLong(std::string_view id) { return id.size() > kMaxIdBytes; }

// The refusal text of an id that is too long: what it is, then its length and the bound
// ("roomid长度为300字节，超过256字节！").
inline std::string idTooLongText(std::string_view what, size_t length) {
  return std::string(what) + "长度为" + std::to_string(length) + "字节，超过" + std::to_string(kMaxIdBytes) + "字节！";
}

}  // namespace doridoraz
