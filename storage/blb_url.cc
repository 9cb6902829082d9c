#include "storage/blb_url.h"

#include <algorithm>
#include <cctype>

namespace doridoraz {

namespace {

bool isHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool isIpv6LiteralCharacter(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string BLBUrlParts::authority() const { return port ? host + ":" + *port : host; }

std::optional<BLBUrlParts> parseBlbUrl(std::string_view text) {
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
    return std::nullopt;
  }
  const std::string_view scheme = text.substr(0, schemeEnd);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  BLBUrlParts parts;
  parts.scheme = std::string(scheme);
  std::string_view afterScheme = text.substr(schemeEnd + 3);
  const size_t authorityEnd = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
  parts.rest = std::string(afterScheme.substr(authorityEnd));
  std::string_view authority = afterScheme.substr(0, authorityEnd);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) {
      return std::nullopt;
    }
    const std::string_view literal = authority.substr(1, close - 1);
    if (!std::all_of(literal.begin(), literal.end(), isIpv6LiteralCharacter)) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return std::nullopt;
    }
    hasPort = !after.empty();
    port = hasPort ? after.substr(1) : std::string_view();
  } else {
    if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), isHostCharacter)) {
      return std::nullopt;
    }
  }
  if (hasPort && !isDigits(port)) {
    return std::nullopt;
  }
  parts.host = std::string(host);
  if (hasPort) {
    parts.port = std::string(port);
  }
  return parts;
}

}  // namespace doridoraz
