/*
 * Builds the Authorization value "BLB <key id>:<signature>" for three kinds of provider and
 * reports failure through the error out-parameter, never by throwing. The base provider always
 * fails. The fixed-key and temporary-credential providers both go through the shared authorization
 * helper. The custom-signer provider hands the content to the application's function while holding
 * a mutex. Each failure path sets a kSigningFailed client error and returns nothing.
 */
#include "storage/BLBCredentialProvider.h"

#include <cstdint>

#include "storage/BLBError.h"
#include "storage/BLBUtil.h"
#include "storage/NSString_BLB.h"

namespace doridoraz {

namespace {

// Shared by the base provider and by a custom-signer provider built with an empty function.
constexpr const char* kCannotSign = "this credential provider cannot sign";

// "BLB <key id>:<signature>", or nothing with error set when the digest library refuses.
std::optional<std::string> authorization(const std::string& content, const std::string& keyId,
                                         const std::string& secret, std::optional<Error>& error) {
  // The signature is the Base64 of HMAC-SHA1 over content, keyed with secret, so it is 28
  // characters long; an empty secret still produces one.
  std::optional<std::string> signature = BLBUtil::calBase64Sha1WithData_withSecret(content, secret);
  if (!signature) {
    error = blbClientError(BLBClientErrorCode::kSigningFailed, BLBErrorMessage::kInvalidSignature);
    return std::nullopt;
  }
  // For key id "AK" this gives "BLB AK:" followed by the 28 characters; an empty key id gives "BLB
  // :" and the signature.
  return "BLB " + keyId + ":" + *signature;
}

}  // namespace

// Content is ignored and every call fails.
std::optional<std::string> BLBCredentialProvider::sign_error(const std::string&, std::optional<Error>& error) {
  error = blbClientError(BLBClientErrorCode::kSigningFailed, kCannotSign);
  return std::nullopt;
}

// Trimming happens once, here, so keys made only of blanks or line breaks are empty by the time
// sign_error checks them.
BLBPlainTextAKSKPairCredentialProvider::BLBPlainTextAKSKPairCredentialProvider(const std::string& accessKey,
                                                                               const std::string& secretKey)
    : accessKey_(blb_trim(accessKey)), secretKey_(blb_trim(secretKey)) {}

std::optional<std::string> BLBPlainTextAKSKPairCredentialProvider::sign_error(const std::string& content,
                                                                              std::optional<Error>& error) {
  if (accessKey_.empty() || secretKey_.empty()) {
    error = blbClientError(BLBClientErrorCode::kSigningFailed, BLBErrorMessage::kKeysMissing);
    return std::nullopt;
  }
  return authorization(content, accessKey_, secretKey_, error);
}

BLBCustomSignerCredentialProvider::BLBCustomSignerCredentialProvider(BLBCustomSignContentBlock signContent)
    : signContent_(std::move(signContent)) {}

std::optional<std::string> BLBCustomSignerCredentialProvider::sign_error(const std::string& content,
                                                                         std::optional<Error>& error) {
  // The signer writes its own error slot, so the caller's error is only ever set to the wrapped
  // client error.
  std::optional<Error> signerError;
  std::optional<std::string> value;
  {
    // Holding the lock across the signer call serializes signing on one provider; a signer that
    // called back into this provider's sign_error would block on the non-recursive mutex.
    std::lock_guard<std::mutex> lock(mu_);
    // An empty std::function would throw if called, so it becomes the "cannot sign" error instead.
    if (!signContent_) {
      error = blbClientError(BLBClientErrorCode::kSigningFailed, kCannotSign);
      return std::nullopt;
    }
    value = signContent_(content, signerError);
  }
  // Once the signer has reported an error, whatever value it returned is dropped.
  if (signerError) {
    error = blbClientErrorWithUserInfo(BLBClientErrorCode::kSigningFailed, signerError->userInfo);
    return std::nullopt;
  }
  return value;
}

BLBStsTokenCredentialProvider::BLBStsTokenCredentialProvider(const std::string& accessKeyId,
                                                             const std::string& secretKeyId,
                                                             const std::string& securityToken)
    : accessKeyId_(blb_trim(accessKeyId)),
      secretKeyId_(blb_trim(secretKeyId)),
      securityToken_(blb_trim(securityToken)) {}

std::shared_ptr<BLBFederationToken> BLBStsTokenCredentialProvider::getToken() const {
  auto token = std::make_shared<BLBFederationToken>();
  token->setTAccessKey(accessKeyId_);
  token->setTSecretKey(secretKeyId_);
  token->setTToken(securityToken_);
  // The largest possible millisecond expiry, so the token never counts as expired.
  token->setExpirationTimeInMilliSecond(INT64_MAX);
  return token;
}

std::optional<std::string> BLBStsTokenCredentialProvider::sign_error(const std::string& content,
                                                                     std::optional<Error>& error) {
  // Unlike the plain provider, empty values are not rejected, so an empty secret still yields a
  // signature.
  return authorization(content, accessKeyId_, secretKeyId_, error);
}

}  // namespace doridoraz
