// Presigned and public URLs, the upload callback trigger and the image persist of the storage client.
#include <cmath>
#include <cstdio>

#include "storage/BLBClient.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBError.h"
#include "storage/BLBFederationCredentialProvider.h"
#include "storage/BLBHttpResponseParser.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBUtil.h"
#include "storage/NSDate_BLB.h"
#include "storage/NSDictionary_BLB.h"
#include "storage/NSString_BLB.h"
#include "storage/blb_client_internal.h"
#include "storage/blb_url.h"

namespace doridoraz {

namespace {

using Parameters = std::map<std::string, std::string>;
using blb_client_internal::typed;

// Builds a validation error in the task error domain with kInvalidArgument and the message under
// kBLBErrorMessageKey. triggerCallBack and imageActionPersist use it where the other checks use
// blbClientError.
Error taskError(const char* message) {
  Json::Value details(Json::objectValue);
  details[kBLBErrorMessageKey] = message;
  return Error{kBLBTaskErrorDomain, BLBClientErrorCode::kInvalidArgument, details};
}

// The plain decimal text of a number of seconds: no fraction part for a whole number.
std::string decimalText(double seconds) {
  // A whole number below 9e15 in magnitude fits a long long exactly, so it prints with no decimal
  // point; for example 3600.0 gives 3600.
  if (std::floor(seconds) == seconds && std::fabs(seconds) < 9.0e15) {
    return std::to_string(static_cast<long long>(seconds));
  }
  char text[64];
  // Other values print with six decimals and then lose their trailing zeros; for example 100.25
  // becomes 100.250000 and then 100.25.
  std::snprintf(text, sizeof(text), "%.6f", seconds);
  std::string decimal = text;
  decimal.erase(decimal.find_last_not_of('0') + 1);
  return decimal;
}

// The scheme and the authority of a URL for bucket on the client's endpoint: the bucket's own host name on one of
// the service's hosts, the endpoint's host otherwise; an explicit port of the endpoint is kept.
std::pair<std::string, std::string> schemeAndHost(const std::string& endpoint, const std::string& bucketName) {
  std::optional<BLBUrlParts> parts = parseBlbUrl(endpoint);
  // An endpoint that does not parse is used whole as the host, with https as the scheme.
  if (!parts) {
    return {"https", endpoint};
  }
  std::string host = parts->host;
  // On a service host the bucket becomes a subdomain, so bucket b on host h gives b.h. Other hosts
  // keep the bucket out of the host.
  if (BLBUtil::isBlbOriginBucketHost(host)) {
    host = bucketName + "." + host;
  }
  if (parts->port) {
    host += ":" + *parts->port;
  }
  return {parts->scheme, host};
}

}  // namespace

AsyncTask<std::string> BLBClient::presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval(
    const std::string& bucketName, const std::string& objectKey, double interval) {
  return presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval_withParameters(bucketName, objectKey,
                                                                                             interval, {});
}

AsyncTask<std::string> BLBClient::presignConstrainURLWithBucketName_withObjectKey_withExpirationInterval_withParameters(
    const std::string& bucketName, const std::string& objectKey, double interval, const Parameters& parameters) {
  // The provider and endpoint are read now and captured by value, so the signing inside the
  // continuation uses the client's settings at call time.
  std::shared_ptr<BLBCredentialProvider> provider = credentialProvider();
  const std::string clientEndpoint = endpoint();
  // Starting from a finished task runs the signing as a continuation, so every failure comes back
  // as a failed task rather than from this call.
  return AsyncTask<>::fromResult(NoResult{}).continueWith([=](const AsyncTask<>&) -> AsyncTask<std::string> {
    const std::string resource = "/" + bucketName + "/" + objectKey;
    const auto nowSeconds = static_cast<double>(blb_clockSkewFixedDate() / 1000);
    // The same expires text goes into the string to sign and into the Expires parameter, so the
    // two match.
    const std::string expires = decimalText(nowSeconds + interval);
    Parameters query = parameters;
    std::optional<std::string> signature;
    std::shared_ptr<BLBFederationToken> token;
    // A federation provider must supply a token; otherwise its own error, or kNoFederationToken
    // when it reports none, fails the task. A null token from an STS provider falls through to
    // signing with the provider itself.
    if (auto* federation = dynamic_cast<BLBFederationCredentialProvider*>(provider.get())) {
      std::optional<Error> error;
      token = federation->getToken(error);
      if (!token) {
        return AsyncTask<std::string>::fromError(
            error ? *error : blbClientError(BLBClientErrorCode::kSigningFailed, BLBErrorMessage::kNoFederationToken));
      }
    } else if (auto* sts = dynamic_cast<BLBStsTokenCredentialProvider*>(provider.get())) {
      token = sts->getToken();
    }
    // Evaluated only when called, so populateSubresourceStringFromParameter sees query after any
    // security-token has been added.
    const auto signedResource = [&] {
      const std::string subresources = BLBUtil::populateSubresourceStringFromParameter(query);
      return subresources.empty() ? resource : resource + "?" + subresources;
    };
    if (token) {
      if (!token->tToken().empty()) {
        query["security-token"] = token->tToken();
      }
      signature = BLBUtil::sign_withToken("GET\n\n\n" + expires + "\n" + signedResource(), *token);
    } else if (provider) {
      std::optional<Error> error;
      signature = provider->sign_error("GET\n\n\n" + expires + "\n" + signedResource(), error);
      if (error) {
        return AsyncTask<std::string>::fromError(std::move(*error));
      }
    }
    // No token and no provider leave the signature empty, which fails the check below. A valid
    // signature is "BLB " followed by key:sig with exactly one colon; for "BLB ab:cd" the access
    // key id is ab and the signature is cd.
    const std::string text = signature.value_or("");
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos || !text.starts_with("BLB ")) {
      return AsyncTask<std::string>::fromError(
          blbClientError(BLBClientErrorCode::kSigningFailed, BLBErrorMessage::kInvalidSignature));
    }
    query["Signature"] = text.substr(colon + 1);
    query["BLBAccessKeyId"] = text.substr(4, colon - 4);
    query["Expires"] = expires;
    // The path is only the encoded object key; the bucket appears in the host, or not at all when
    // schemeAndHost keeps the endpoint's host.
    const auto [scheme, host] = schemeAndHost(clientEndpoint, bucketName);
    return AsyncTask<std::string>::fromResult(scheme + "://" + host + "/" + BLBUtil::encodeURL(objectKey) + "?" +
                                              BLBUtil::populateQueryStringFromParameter(query));
  });
}

AsyncTask<std::string> BLBClient::presignPublicURLWithBucketName_withObjectKey(const std::string& bucketName,
                                                                               const std::string& objectKey) {
  return presignPublicURLWithBucketName_withObjectKey_withParameters(bucketName, objectKey, {});
}

AsyncTask<std::string> BLBClient::presignPublicURLWithBucketName_withObjectKey_withParameters(
    const std::string& bucketName, const std::string& objectKey, const Parameters& parameters) {
  const std::string clientEndpoint = endpoint();
  return AsyncTask<>::fromResult(NoResult{}).continueWith([=](const AsyncTask<>&) {
    const auto [scheme, host] = schemeAndHost(clientEndpoint, bucketName);
    std::string url = scheme + "://" + host + "/" + BLBUtil::encodeURL(objectKey);
    // No question mark is added without parameters. Nothing is signed here, so the URL carries no
    // expiry.
    if (!parameters.empty()) {
      url += '?';
      url += BLBUtil::populateQueryStringFromParameter(parameters);
    }
    return url;
  });
}

AsyncTask<std::shared_ptr<BLBCallBackResult>> BLBClient::triggerCallBack(const BLBCallBackRequest& request) {
  using Result = std::shared_ptr<BLBCallBackResult>;
  // Both checks run before attachParser, so a rejected request leaves the delegate untouched.
  if (!blb_isNotEmpty(request.bucketName)) {
    return AsyncTask<Result>::fromError(taskError("bucketName should not be empty!"));
  }
  if (!blb_isNotEmpty(request.objectName)) {
    return AsyncTask<Result>::fromError(taskError("objectName should not be empty!"));
  }
  attachParser(request, BLBOperationTypes::kTriggerCallBack, false);
  // A null dictionary becomes std::nullopt instead of an encoded value, and the body builder
  // receives it that way.
  const auto textOf = [](const Json::Value& dictionary) {
    return dictionary.isNull() ? std::nullopt : std::optional<std::string>(base64JsonString(dictionary));
  };
  auto body = std::make_shared<const std::string>(BLBUtil::constructHttpBodyForTriggerCallback_callbackVaribles(
      textOf(request.callbackParam), textOf(request.callbackVar)));
  // The MD5 is taken from *body before body is moved into the delegate.
  MessageParts parts{.method = "POST",
                     .bucketName = request.bucketName,
                     .objectKey = request.objectName,
                     .contentMd5 = BLBUtil::base64Md5ForData(*body),
                     .query = {{"x-blb-process", ""}}};
  request.requestDelegate->uploadingData = std::move(body);
  return typed<BLBCallBackResult>(send(request, BLBOperationTypes::kTriggerCallBack, std::move(parts)));
}

AsyncTask<std::shared_ptr<BLBImagePersistResult>> BLBClient::imageActionPersist(const BLBImagePersistRequest& request) {
  using Result = std::shared_ptr<BLBImagePersistResult>;
  // All five fields must be non-empty; one message covers whichever is missing.
  if (!blb_isNotEmpty(request.fromBucket) || !blb_isNotEmpty(request.fromObject) ||
      !blb_isNotEmpty(request.toBucket) || !blb_isNotEmpty(request.toObject) || !blb_isNotEmpty(request.action)) {
    return AsyncTask<Result>::fromError(taskError("imagePersist parameters not be empty!"));
  }
  attachParser(request, BLBOperationTypes::kImageActionPersist, false);
  request.requestDelegate->uploadingData =
      std::make_shared<const std::string>(BLBUtil::constructHttpBodyForImagePersist_toBucket_toObjectKey(
          *request.action, *request.toBucket, *request.toObject));
  // The request is posted to the source object with x-blb-process; the destination bucket and key
  // travel only in the body.
  MessageParts parts{.method = "POST",
                     .bucketName = request.fromBucket,
                     .objectKey = request.fromObject,
                     .query = {{"x-blb-process", ""}}};
  return typed<BLBImagePersistResult>(send(request, BLBOperationTypes::kImageActionPersist, std::move(parts)));
}

}  // namespace doridoraz
