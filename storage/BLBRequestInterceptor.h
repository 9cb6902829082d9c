#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/async_task.h"

namespace doridoraz {

struct BLBAllRequestNeededMessage;
class BLBClientConfiguration;
class BLBCredentialProvider;

// A step that amends a request message before each attempt of the request. The networking layer runs a request's
// interceptors in list order on its executor; several requests may run them at once.
class BLBRequestInterceptor {
 public:
  virtual ~BLBRequestInterceptor() = default;
  // A completed task: no result when the message is ready for the next step, or the error that ends the request.
  virtual AsyncTask<> interceptRequestMessage(BLBAllRequestNeededMessage& message) = 0;
};

// Signs a message: adds the security token of temporary credentials and the SHA-1 header, builds the string to
// sign ("method\nContent-MD5\nContent-Type\ndate\n" + the sorted "x-blb-" headers + the canonical resource with its
// sub-resources) and sets "Authorization". Federation and STS providers sign with their token; the others with
// their own sign_error. A provider's error fails the task and leaves "Authorization" unset. Any thread.
class BLBSignerInterceptor final : public BLBRequestInterceptor {
 public:
  // initWithCredentialProvider:
  explicit BLBSignerInterceptor(std::shared_ptr<BLBCredentialProvider> credentialProvider);

  AsyncTask<> interceptRequestMessage(BLBAllRequestNeededMessage& message) override;

 private:
  const std::shared_ptr<BLBCredentialProvider> credentialProvider_;
};

// Sets "User-Agent": "corvan-sdk-ios/2.10.4(/<system>/<version>/<locale>)", then "/" and the configuration's mark
// when it has one. The configuration is held weakly; once it is gone no mark is added. Never fails. Any thread.
class BLBUASettingInterceptor final : public BLBRequestInterceptor {
 public:
  // initWithClientConfiguration:
  explicit BLBUASettingInterceptor(std::weak_ptr<BLBClientConfiguration> clientConfiguration);

  AsyncTask<> interceptRequestMessage(BLBAllRequestNeededMessage& message) override;
  // The User-Agent text for mark; the part before the mark is built once per process from the host probes (blanks
  // in the system name become "-").
  std::string getUserAgent(const std::optional<std::string>& mark) const;

 private:
  const std::weak_ptr<BLBClientConfiguration> clientConfiguration_;
};

// Rewrites the message's date from the skew-corrected clock; put first on a retry after a clock-skew refusal, so
// that the new Date header and the new signature both carry the corrected time. Never fails. Any thread.
class BLBTimeSkewedFixingInterceptor final : public BLBRequestInterceptor {
 public:
  AsyncTask<> interceptRequestMessage(BLBAllRequestNeededMessage& message) override;
};

}  // namespace doridoraz
