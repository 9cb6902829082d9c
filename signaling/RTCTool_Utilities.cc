/*
 * Thin RTCTool helpers: JSON value to text and back, base64 encoding and lenient decoding, the
 * process clock in milliseconds and fresh UUID strings. Decoding first drops every character
 * outside the base64 alphabet, padding and whitespace included. It then puts back the padding that
 * the count of remaining digits calls for, so "QQ" and "Q Q=" both decode as "QQ==".
 */
#include <string>

#include "engine/safe_json.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/json_text.h"
#include "platform/platform_log.h"
#include "platform/random_id.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBase64Digit(char c) { return kBase64Alphabet.find(c) != std::string_view::npos; }

}  // namespace

// A null value yields nullopt without a log line. A failed conversion is logged and its empty
// result is returned as it is.
std::optional<std::string> RTCTool::jsonStringWithDictionary(const Json::Value& dictionary) {
  if (dictionary.isNull()) {
    return std::nullopt;
  }
  std::optional<std::string> text = prettyJsonText(dictionary);
  if (!text) {
    nvLog(kLogError, "字典转json失败____not a dictionary or list of JSON values");
  }
  return text;
}

std::optional<Json::Value> RTCTool::dictionaryWithJsonString(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  Json::Value dictionary;
  if (!parseJsonObject(text, dictionary)) {
    // The console, not the SDK log: this helper also serves the logger's own users.
    platformLog("errorString___%s", "json转字典失败____the text is not a JSON object");
    return std::nullopt;
  }
  return dictionary;
}

std::string RTCTool::encodeBase64(std::string_view bytes) { return base64Encode(bytes); }

std::optional<std::string> RTCTool::dencodeBase64(std::string_view text) {
  std::string digits;
  digits.reserve(text.size() + 2);
  for (char c : text) {
    if (isBase64Digit(c)) {
      digits.push_back(c);
    }
  }
  // Padding is among the skipped characters; it is put back where the digits need it.
  switch (digits.size() % 4) {
    // A lone digit left over holds six bits, too few for a byte, so no padding can complete the
    // group.
    case 1:
      return std::nullopt;
    // Two leftover digits carry one byte, so "QQ" becomes "QQ==".
    case 2:
      digits.append("==");
      break;
    // Three leftover digits carry two bytes and need one pad.
    case 3:
      digits.push_back('=');
      break;
    default:
      break;
  }
  Expected<std::string> bytes = base64Decode(digits);
  if (!bytes.ok()) {
    return std::nullopt;
  }
  return std::move(bytes).value();
}

int64_t RTCTool::getMillisecondTimeStamp() { return processClock().nowMs(); }

std::string RTCTool::createUUID() { return newUuidString(); }

}  // namespace doridoraz
