#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace doridoraz {

// Who a token was issued to.
struct TokenGrant {
  std::string rtcId;     // the user id the client signs in with (for a custom account: the id the service gave it)
  std::string customId;  // the custom account id; empty for a user signed in with a user id
  std::string clientId;  // the MQTT client id the token names
  std::string tokenData;
};

// Where the emulated service's broker is and who the service is, as tokens tell clients.
struct TokenBookSettings {
  std::string brokerHost;
  uint16_t brokerPort = 0;
  std::string serviceClientId;
  // Lets a token's client log in at the broker with the token's user name and password before the token is handed
  // out; none: the broker admits anyone.
  std::function<Result(const std::string& userName, const std::string& password)> admitClient;
};

// The code of issue's failure when the broker did not admit the token's client (the token service's 503); any other
// failure is a refused request (400).
inline constexpr int kBrokerAdmissionFailed = 503;

// The tokens the emulated service hands out. Each token names a broker client id of its own, so that two sign-ins
// of one user never share a broker session, the broker user name and password of that client (the user name is the
// client id), and the two topics that only its client may read (brokerAccessRules). A custom account gets a user id
// of the service's own the first time, and the same one afterwards. Tokens stay valid for the life of the book. Any
// thread.
class TokenBook {
 public:
  explicit TokenBook(TokenBookSettings settings) : settings_(std::move(settings)) {}
  TokenBook(const TokenBook&) = delete;
  TokenBook& operator=(const TokenBook&) = delete;

  // A new token, as the dictionary that the host hands the library: for a user id (customId empty) or for a custom
  // account id (rtcId empty). Refused: neither or both ids, or an id longer than 128 bytes or holding a control
  // character.
  Expected<Json::Value> issue(const std::string& rtcId, const std::string& customId);

  std::optional<TokenGrant> grantOfToken(const std::string& tokenData) const;
  std::optional<TokenGrant> grantOfClient(const std::string& clientId) const;
  // The user id a custom account was given; empty when it has none yet.
  std::string rtcIdOfCustomId(const std::string& customId) const;

  const TokenBookSettings& settings() const { return settings_; }

 private:
  const TokenBookSettings settings_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, TokenGrant> byToken_;
  std::map<std::string, std::string> tokenOfClient_;
  std::map<std::string, std::string> rtcIdOfCustomId_;
  uint64_t issued_ = 0;
};

// The topic scheme. A client subscribes "doridoraz/<client id>/conf" and ".../data" and publishes its requests on
// those topics followed by "/p2p/<service client id>"; the service subscribes the latter for every client, and
// publishes to a client on the client's own two topics.
std::string conferenceTopicOf(const std::string& clientId);
std::string dataTopicOf(const std::string& clientId);
std::vector<std::string> serviceSubscriptions(const std::string& serviceClientId);
// The broker's access rules for that scheme, as a real deployment must have them: a client reads only its own two
// topics and publishes only to the service; only the service reads what clients send it and publishes to clients.
// A client's broker user name is its client id.
std::vector<std::string> brokerAccessRules(const std::string& serviceClientId);
// The client id named by a topic on which a client publishes to the service; nothing for any other topic.
std::optional<std::string> senderOfServiceTopic(const std::string& topic, const std::string& serviceClientId);

}  // namespace doridoraz
