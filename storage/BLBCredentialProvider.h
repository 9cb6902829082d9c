#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/export.h"
#include "storage/BLBFederationToken.h"

namespace doridoraz {

// What signs the storage client's requests. Given to the client at creation; shared by the client, its signer and
// its presigned URLs. Implementations say where they may be called from.
class DORIDORAZ_EXPORT BLBCredentialProvider {
 public:
  virtual ~BLBCredentialProvider() = default;
  // The Authorization value "BLB <key id>:<signature>" for content, or nothing with error set to a client error 1.
  // Providers that sign with temporary tokens are asked for a token instead; called on them, and on a provider of
  // the application's that does not sign, this fails with "this credential provider cannot sign".
  virtual std::optional<std::string> sign_error(const std::string& content, std::optional<Error>& error);
};

// A fixed key id and secret held by the application, trimmed of blanks and line breaks. Any thread; constant after
// construction.
class DORIDORAZ_EXPORT BLBPlainTextAKSKPairCredentialProvider final : public BLBCredentialProvider {
 public:
  // initWithPlainTextAccessKey:secretKey:
  BLBPlainTextAKSKPairCredentialProvider(const std::string& accessKey, const std::string& secretKey);

  // Fails with "accessKey or secretKey can't be null" when either is empty.
  std::optional<std::string> sign_error(const std::string& content, std::optional<Error>& error) override;

  const std::string& accessKey() const { return accessKey_; }
  const std::string& secretKey() const { return secretKey_; }

 private:
  const std::string accessKey_;
  const std::string secretKey_;
};

// Signs content with the application's own signer and returns the whole Authorization value; sets error to tell
// that it failed.
using BLBCustomSignContentBlock =
    std::function<std::optional<std::string>(const std::string& contentToSign, std::optional<Error>& error)>;

// The application signs; the client never sees a secret. The signer is called under the provider's lock, so it
// never runs twice at once for one provider. Any thread.
class DORIDORAZ_EXPORT BLBCustomSignerCredentialProvider final : public BLBCredentialProvider {
 public:
  // initWithImplementedSigner:
  explicit BLBCustomSignerCredentialProvider(BLBCustomSignContentBlock signContent);

  // The signer's value; when the signer sets its error, a client error 1 with a copy of that error's details, and
  // nothing, whatever the signer returned.
  std::optional<std::string> sign_error(const std::string& content, std::optional<Error>& error) override;

 private:
  const BLBCustomSignContentBlock signContent_;
  std::mutex mu_;  // held while signContent_ runs
};

// Fixed temporary credentials (key id, secret, security token), trimmed, that never expire on this side. Any
// thread; constant after construction.
class DORIDORAZ_EXPORT BLBStsTokenCredentialProvider final : public BLBCredentialProvider {
 public:
  // initWithAccessKeyId:secretKeyId:securityToken:
  BLBStsTokenCredentialProvider(const std::string& accessKeyId, const std::string& secretKeyId,
                                const std::string& securityToken);

  // A new token on every call with the three values and the largest expiry.
  std::shared_ptr<BLBFederationToken> getToken() const;
  // Signs with the key id and secret; no check of empty values.
  std::optional<std::string> sign_error(const std::string& content, std::optional<Error>& error) override;

  const std::string& accessKeyId() const { return accessKeyId_; }
  const std::string& secretKeyId() const { return secretKeyId_; }
  const std::string& securityToken() const { return securityToken_; }

 private:
  const std::string accessKeyId_;
  const std::string secretKeyId_;
  const std::string securityToken_;
};

}  // namespace doridoraz
