#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// The parts of a URL text "scheme://[userinfo@]host[:port][/path][?query][#fragment]", as the storage client reads
// its endpoint. A value.
struct BLBUrlParts {
  std::string scheme;
  std::string host;                 // as written; an IPv6 literal keeps its brackets
  std::optional<std::string> port;  // the digits, when the text names a port
  std::string rest;                 // path, query and fragment as written: empty, or from the first "/", "?" or "#"

  // The host, followed by ":" and the port when there is one: what a URL built from these parts must carry so that
  // it reaches the same server.
  std::string authority() const;
};

// The parts of text; nothing when it has no "://", an empty scheme or host, a host with anything but letters,
// digits, "-", "." and "_" (or a bracketed IPv6 literal), or a port that is not made of digits.
std::optional<BLBUrlParts> parseBlbUrl(std::string_view text);

}  // namespace doridoraz
