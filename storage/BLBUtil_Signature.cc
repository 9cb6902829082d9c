/*
 * Signs request text for the storage service. It computes an HMAC-SHA1 of the content keyed by the
 * token's secret, Base64-encodes it and prefixes the token's access key.
 */
#include "platform/base64.h"
#include "platform/digest.h"
#include "storage/BLBFederationToken.h"
#include "storage/BLBUtil.h"

namespace doridoraz {

std::optional<std::string> BLBUtil::calBase64Sha1WithData_withSecret(const std::string& content,
                                                                     const std::string& secret) {
  // A failed HMAC turns into no signature rather than an empty one.
  Expected<std::string> digest = hmacSha1(secret, content);
  if (!digest.ok()) {
    return std::nullopt;
  }
  return calBase64WithData(*digest);
}

std::string BLBUtil::calBase64WithData(std::string_view digest) { return base64Encode(digest); }

std::optional<std::string> BLBUtil::sign_withToken(const std::string& content, const BLBFederationToken& token) {
  std::optional<std::string> signature = calBase64Sha1WithData_withSecret(content, token.tSecretKey());
  if (!signature) {
    return std::nullopt;
  }
  // The header value has the form "BLB <access key>:<base64 HMAC>".
  return "BLB " + token.tAccessKey() + ":" + *signature;
}

}  // namespace doridoraz
