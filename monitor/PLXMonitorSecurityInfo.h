#pragma once

#include <json/value.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace doridoraz {

// The part of a monitor record that never travels in the clear: the record builder encrypts these three texts.
// Made by one of the builders (or set field by field) and not changed once handed on. No lock.
class PLXMonitorSecurityInfo {
 public:
  PLXMonitorSecurityInfo() = default;

  static std::shared_ptr<PLXMonitorSecurityInfo> buildWithCalleePhoneNumber_calleeShowNumber(
      std::string calleePhoneNumber, std::string calleeShowNumber);

  // token is the service token or none; its dictionary form becomes the token text (none for no token).
  template <typename Token>
  static std::shared_ptr<PLXMonitorSecurityInfo> buildWithToken(const Token* token) {
    auto info = std::make_shared<PLXMonitorSecurityInfo>();
    if (token != nullptr) {
      info->token_ = jsonText(token->toDictionary());
    }
    return info;
  }

  // The pretty JSON text of tokenDict becomes the token text (none when it is not a dictionary).
  static std::shared_ptr<PLXMonitorSecurityInfo> buildWithTokenDict(const Json::Value& tokenDict);

  const std::optional<std::string>& calleePhoneNumber() const { return calleePhoneNumber_; }
  void setCalleePhoneNumber(std::optional<std::string> value) { calleePhoneNumber_ = std::move(value); }
  const std::optional<std::string>& calleeShowNumber() const { return calleeShowNumber_; }
  void setCalleeShowNumber(std::optional<std::string> value) { calleeShowNumber_ = std::move(value); }
  const std::optional<std::string>& token() const { return token_; }
  void setToken(std::optional<std::string> value) { token_ = std::move(value); }

 private:
  static std::optional<std::string> jsonText(const Json::Value& dictionary);

  std::optional<std::string> calleePhoneNumber_;
  std::optional<std::string> calleeShowNumber_;
  std::optional<std::string> token_;
};

}  // namespace doridoraz
