#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "testing/service_emulator/emulator_envelope.h"
#include "testing/service_emulator/token_book.h"

namespace doridoraz {

// Who is signed in to the emulated service: each user's latest registered client, when each client last registered
// and the device facts of its first registration. A user counts as online while its latest registration is younger
// than the presence window (three heartbeats by default); a client whose registration is older has stopped
// answering. Time is the directory's clock (the monotonic clock unless a test sets another). Emulator queue only.
class UserDirectory {
 public:
  UserDirectory(Duration presenceWindow, std::function<MonoTime()> clock)
      : presenceWindow_(presenceWindow), clock_(std::move(clock)) {}

  // Now, by the directory's clock.
  MonoTime now() const { return clock_(); }
  Duration presenceWindow() const { return presenceWindow_; }

  // Records a registration that the service accepted. Returns the client it supersedes: another client of the same
  // user that was still online.
  std::optional<EnvelopeRecipient> registered(const TokenGrant& grant, const Json::Value& body, MonoTime now);

  // The user's latest registered client, online or not.
  std::optional<EnvelopeRecipient> clientOf(const std::string& rtcId) const;
  bool isOnline(const std::string& rtcId, MonoTime now) const;
  // When the client clientId last registered; nothing for a client that never did (or whose registration lapsed
  // long ago and was forgotten by forgetLapsed).
  std::optional<MonoTime> lastRegistrationOf(const std::string& clientId) const;
  // Forgets the registrations of clients that have not registered within the presence window before now.
  void forgetLapsed(MonoTime now);
  // The custom account id the user signed in with; empty for a user signed in with a user id.
  std::string customIdOf(const std::string& rtcId) const;
  // The device facts ("sdk_version", "device_brand", "device_model", "os_version") of the user's latest client's
  // first registration that carried them; an empty object when none did.
  Json::Value deviceFactsOf(const std::string& rtcId) const;

 private:
  struct Presence {
    TokenGrant grant;
    MonoTime lastRegistered{};
    Json::Value deviceFacts = Json::Value(Json::objectValue);
  };

  const Duration presenceWindow_;
  const std::function<MonoTime()> clock_;
  std::map<std::string, Presence> users_;
  // When each client last registered, by client id.
  std::map<std::string, MonoTime> clientRegistrations_;
};

}  // namespace doridoraz
