/*
 * Reads settings text into HostSettings one line at a time. Integer values go through readNumber,
 * and any failure names the line's 1-based number through badLine. The required keys are checked
 * only after the whole text has been read. The file also builds the token request URL by
 * percent-escaping the id, and checks whether a string can serve as a host user id.
 */
#include "examples/host_settings.h"

#include <cctype>
#include <string>

#include "platform/hex.h"

namespace doridoraz {

namespace {

constexpr size_t kMaxUserIdLength = 64;

Result badLine(size_t number, const std::string& why) {
  return Result::failure(Result::kGeneric, "settings line " + std::to_string(number) + ": " + why);
}

std::string_view trimmed(std::string_view line) {
  // Trailing '\r' is dropped as well, so files with CRLF line endings parse the same way.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  return line;
}

// A decimal number from 1 to most, in at most 7 digits.
bool readNumber(std::string_view text, uint32_t most, uint32_t& number) {
  // Seven digits cap the value at 9,999,999, so value * 10 + digit never overflows uint32_t; a
  // port of "65536" then fails the check against most.
  if (text.empty() || text.size() > 7) {
    return false;
  }
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > most) {
    return false;
  }
  number = value;
  return true;
}

}  // namespace

Expected<HostSettings> parseHostSettings(std::string_view text) {
  HostSettings settings;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // When no newline is left, substr(0, npos) takes the rest and text becomes empty, which ends
    // the loop; a final newline adds no extra line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Skipped lines are counted too, so the number in an error matches the line in the file.
    ++number;
    if (line.empty() || line == "ready") {
      continue;
    }
    // The split is at the first '=', so a value may itself contain '='. A key that matches no
    // branch is ignored, and when a key repeats, its last line wins.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return badLine(number, "no \"=\"");
    }
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (key == "broker_host") {
      settings.brokerHost = value;
    } else if (key == "broker_port") {
      uint32_t port = 0;
      if (!readNumber(value, 65535, port)) {
        return badLine(number, "broker_port is not a port number");
      }
      settings.brokerPort = static_cast<uint16_t>(port);
    } else if (key == "ca_file") {
      settings.caFile = value;
    } else if (key == "token_url") {
      settings.tokenUrl = value;
    } else if (key == "gateway_url") {
      settings.gatewayUrl = value;
    } else if (key == "gateway_app_key") {
      settings.gatewayAppKey = value;
    } else if (key == "gateway_app_secret") {
      settings.gatewayAppSecret = value;
    } else if (key == "records_aes_key") {
      settings.recordsAesKey = value;
    } else if (key == "records_aes_iv") {
      settings.recordsAesIv = value;
    } else if (key == "gateway_timeout_ms") {
      uint32_t milliseconds = 0;
      if (!readNumber(value, kMaxGatewayTimeoutMs, milliseconds)) {
        return badLine(number, "gateway_timeout_ms is not a number of milliseconds from 1 to " +
                                   std::to_string(kMaxGatewayTimeoutMs));
      }
      settings.gatewayTimeout = std::chrono::milliseconds(milliseconds);
    }
  }
  // Only these three strings are required; the gateway keys may stay empty.
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"broker_host", &settings.brokerHost},
                                    {"ca_file", &settings.caFile},
                                    {"token_url", &settings.tokenUrl}}) {
    if (value->empty()) {
      return Result::failure(Result::kGeneric, std::string("settings: no ") + name);
    }
  }
  // readNumber never accepts 0, so a zero port here means no broker_port line was given.
  if (settings.brokerPort == 0) {
    return Result::failure(Result::kGeneric, "settings: no broker_port");
  }
  return settings;
}

std::string tokenRequestUrl(const std::string& tokenUrl, std::string_view rtcId) {
  // An id such as "a b" keeps "a" and "b", and the space becomes '%' followed by hexUpper of its
  // byte.
  std::string url = tokenUrl + "?rtcId=";
  for (const char c : rtcId) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
        std::string_view("-._~").find(c) != std::string_view::npos) {
      url += c;
    } else {
      url += '%';
      url += hexUpper(std::string_view(&c, 1));
    }
  }
  return url;
}

bool isHostUserId(std::string_view rtcId) {
  if (rtcId.empty() || rtcId.size() > kMaxUserIdLength) {
    return false;
  }
  for (char c : rtcId) {
    // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative values.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

}  // namespace doridoraz
