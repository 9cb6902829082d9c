/*
 * Keeps two maps: users_ holds each user's latest client grant, last registration time and device
 * facts, and clientRegistrations_ holds each client's last registration time. registered() writes
 * both maps, and the other methods only read them. Whether a user is online is worked out each
 * time it is asked, so entries never expire on their own: forgetLapsed prunes client times, and
 * users_ entries are never removed.
 */
#include "testing/service_emulator/user_directory.h"

#include "engine/safe_json.h"

namespace doridoraz {

std::optional<EnvelopeRecipient> UserDirectory::registered(const TokenGrant& grant, const Json::Value& body,
                                                           MonoTime now) {
  std::optional<EnvelopeRecipient> superseded;
  auto found = users_.find(grant.rtcId);
  // A superseded client is reported only when a different client of the same user registered
  // within the window. With a 30 s window, client A registering at 0 s and then B at 10 s returns
  // A, but B at 40 s returns nothing.
  if (found != users_.end() && found->second.grant.clientId != grant.clientId &&
      now - found->second.lastRegistered < presenceWindow_) {
    superseded = EnvelopeRecipient{grant.rtcId, found->second.grant.clientId};
  }
  Presence& presence = users_[grant.rtcId];
  // A new client starts with empty facts, so the facts always belong to the current client.
  if (presence.grant.clientId != grant.clientId) {
    presence.deviceFacts = Json::Value(Json::objectValue);
  }
  presence.grant = grant;
  presence.lastRegistered = now;
  clientRegistrations_[grant.clientId] = now;
  for (const char* key : {"sdk_version", "device_brand", "device_model", "os_version"}) {
    // Facts already stored are kept, so later registrations of the same client can only fill in
    // missing keys.
    if (const Json::Value* value = jsonMember(body, key); value != nullptr && !presence.deviceFacts.isMember(key)) {
      presence.deviceFacts[key] = *value;
    }
  }
  return superseded;
}

std::optional<EnvelopeRecipient> UserDirectory::clientOf(const std::string& rtcId) const {
  auto found = users_.find(rtcId);
  if (found == users_.end()) {
    return std::nullopt;
  }
  return EnvelopeRecipient{rtcId, found->second.grant.clientId};
}

bool UserDirectory::isOnline(const std::string& rtcId, MonoTime now) const {
  auto found = users_.find(rtcId);
  return found != users_.end() && now - found->second.lastRegistered < presenceWindow_;
}

std::optional<MonoTime> UserDirectory::lastRegistrationOf(const std::string& clientId) const {
  auto found = clientRegistrations_.find(clientId);
  return found == clientRegistrations_.end() ? std::nullopt : std::optional<MonoTime>(found->second);
}

void UserDirectory::forgetLapsed(MonoTime now) {
  // Uses >= so that an entry exactly one window old is dropped, matching isOnline's strict < test.
  std::erase_if(clientRegistrations_, [&](const auto& entry) { return now - entry.second >= presenceWindow_; });
}

std::string UserDirectory::customIdOf(const std::string& rtcId) const {
  auto found = users_.find(rtcId);
  return found == users_.end() ? std::string() : found->second.grant.customId;
}

Json::Value UserDirectory::deviceFactsOf(const std::string& rtcId) const {
  auto found = users_.find(rtcId);
  return found == users_.end() ? Json::Value(Json::objectValue) : found->second.deviceFacts;
}

}  // namespace doridoraz
