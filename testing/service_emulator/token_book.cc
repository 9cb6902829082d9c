/*
 * Issues the emulated service's tokens and defines its broker topic scheme. issue checks the id,
 * draws random token data, a client id suffix and a password, then numbers the client and, for a
 * custom account, gives or reuses a service user id under mu_. It then asks settings_.admitClient,
 * outside the lock, to admit the client, and records the grant in byToken_ and tokenOfClient_ only
 * afterwards, so a refused client leaves no grant behind. The lookups read those maps under the
 * same lock. The free functions build topic names, the service's subscriptions and access rules,
 * and recover a sender from a topic.
 */
#include "testing/service_emulator/token_book.h"

#include "platform/clock.h"
#include "platform/hex.h"
#include "platform/random_id.h"

namespace doridoraz {

namespace {

constexpr const char* kTopicRoot = "doridoraz/";
constexpr size_t kMaxIdBytes = 128;

// Checks the one id issue was given: 1 to 128 bytes, with no C0 control byte and no DEL; bytes
// from 0x80 up pass, so UTF-8 text is accepted.
bool acceptableId(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdBytes) {
    return false;
  }
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

// Each byte becomes two lowercase hex characters, so 32 bytes give 64; an empty string means
// randomBytes failed, which issue tests for below.
std::string randomHex(size_t bytes) {
  auto random = randomBytes(bytes);
  return random.ok() ? hexLower(random.value()) : std::string();
}

}  // namespace

Expected<Json::Value> TokenBook::issue(const std::string& rtcId, const std::string& customId) {
  // True when both are empty or both are set, so exactly one of the two ids must be given.
  if (rtcId.empty() == customId.empty()) {
    return Result::failure(Result::kGeneric, "a token is for a user id or for a custom account id, not both");
  }
  if (!acceptableId(rtcId.empty() ? customId : rtcId)) {
    return Result::failure(Result::kGeneric, "the id must have 1 to 128 bytes and no control character");
  }
  const std::string tokenData = randomHex(32);
  const std::string clientSuffix = randomHex(6);
  const std::string password = randomHex(16);
  if (tokenData.empty() || clientSuffix.empty() || password.empty()) {
    return Result::failure(Result::kGeneric, "no random bytes for a token");
  }
  TokenGrant grant;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before admission, so a refused client's number is never handed out again and client
    // ids stay distinct.
    ++issued_;
    grant.customId = customId;
    grant.rtcId = rtcId;
    if (!customId.empty()) {
      // operator[] inserts an empty entry for a new account, so size() already counts it: the
      // first custom account gets "vrtc-1", the second "vrtc-2". The entry stays even when
      // admission then fails.
      std::string& given = rtcIdOfCustomId_[customId];
      if (given.empty()) {
        given = "vrtc-" + std::to_string(rtcIdOfCustomId_.size());
      }
      grant.rtcId = given;
    }
    // E.g. the suffix "a1b2c3d4e5f6" on the third issue gives "dz-a1b2c3d4e5f6-3"; the counter
    // keeps ids distinct even if two suffixes matched.
    grant.clientId = "dz-" + clientSuffix + "-" + std::to_string(issued_);
    grant.tokenData = tokenData;
  }
  // Runs without mu_ held, so other threads' lookups and issues are not held up by the callback.
  if (settings_.admitClient) {
    if (Result admitted = settings_.admitClient(grant.clientId, password); !admitted.ok()) {
      return Result::failure(kBrokerAdmissionFailed, "the broker did not admit the client: " + admitted.message());
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Both maps are written under one lock, which lets grantOfClient use at() on byToken_ without
    // a check.
    byToken_[tokenData] = grant;
    tokenOfClient_[grant.clientId] = tokenData;
  }
  const int64_t nowMs = SystemClock().nowMs();
  Json::Value token(Json::objectValue);
  token["tokenData"] = grant.tokenData;
  token["username"] = grant.clientId;
  token["password"] = password;
  token["cleansession"] = true;
  token["clientId"] = grant.clientId;
  token["conferenceTopic"] = conferenceTopicOf(grant.clientId);
  token["dataTopic"] = dataTopicOf(grant.clientId);
  token["host"] = settings_.brokerHost;
  token["meetingEventKeepAliveInterval"] = 30;
  token["phoneTopic"] = std::string(kTopicRoot) + grant.clientId + "/phone";
  token["port"] = settings_.brokerPort;
  token["reconnectTimeout"] = 3;
  token["registerTime"] = Json::Int64{nowMs};
  token["sdkClientPort"] = settings_.brokerPort;
  token["serverId"] = settings_.serviceClientId;
  token["sgwServerTopic"] = std::string(kTopicRoot) + "sgw";
  token["tlsport"] = settings_.brokerPort;
  token["useTLS"] = true;
  if (!customId.empty()) {
    token["vRtcId"] = grant.rtcId;
  }
  return token;
}

std::optional<TokenGrant> TokenBook::grantOfToken(const std::string& tokenData) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = byToken_.find(tokenData);
  return found == byToken_.end() ? std::nullopt : std::optional<TokenGrant>(found->second);
}

std::optional<TokenGrant> TokenBook::grantOfClient(const std::string& clientId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto token = tokenOfClient_.find(clientId);
  if (token == tokenOfClient_.end()) {
    return std::nullopt;
  }
  // Cannot throw: every tokenOfClient_ entry was written together with its byToken_ entry.
  return byToken_.at(token->second);
}

std::string TokenBook::rtcIdOfCustomId(const std::string& customId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = rtcIdOfCustomId_.find(customId);
  return found == rtcIdOfCustomId_.end() ? std::string() : found->second;
}

std::string conferenceTopicOf(const std::string& clientId) { return kTopicRoot + clientId + "/conf"; }

std::string dataTopicOf(const std::string& clientId) { return kTopicRoot + clientId + "/data"; }

std::vector<std::string> serviceSubscriptions(const std::string& serviceClientId) {
  return {std::string(kTopicRoot) + "+/conf/p2p/" + serviceClientId,
          std::string(kTopicRoot) + "+/data/p2p/" + serviceClientId};
}

std::vector<std::string> brokerAccessRules(const std::string& serviceClientId) {
  const std::string root = kTopicRoot;
  return {
      // Every client ("%u", its user name, is its client id): its own two topics, and its requests to the service.
      "pattern read " + root + "%u/conf",
      "pattern read " + root + "%u/data",
      "pattern write " + root + "%u/conf/p2p/" + serviceClientId,
      "pattern write " + root + "%u/data/p2p/" + serviceClientId,
      // The service: what every client sends it, and every client's topics.
      "user " + serviceClientId,
      "topic read " + root + "+/conf/p2p/" + serviceClientId,
      "topic read " + root + "+/data/p2p/" + serviceClientId,
      "topic write " + root + "+/conf",
      "topic write " + root + "+/data",
  };
}

// E.g. "doridoraz/dz-1/conf/p2p/svc" with service "svc": the root matches, the next '/' is at 14,
// rest is "/conf/p2p/svc", and the result is substr(10, 4) = "dz-1".
std::optional<std::string> senderOfServiceTopic(const std::string& topic, const std::string& serviceClientId) {
  const std::string root = kTopicRoot;
  if (topic.compare(0, root.size(), root) != 0) {
    return std::nullopt;
  }
  const size_t clientEnd = topic.find('/', root.size());
  // Also refuses an empty client segment, as in "doridoraz//conf/p2p/svc", where the slash sits
  // right at root.size().
  if (clientEnd == std::string::npos || clientEnd == root.size()) {
    return std::nullopt;
  }
  const std::string rest = topic.substr(clientEnd);
  if (rest != "/conf/p2p/" + serviceClientId && rest != "/data/p2p/" + serviceClientId) {
    return std::nullopt;
  }
  return topic.substr(root.size(), clientEnd - root.size());
}

}  // namespace doridoraz
