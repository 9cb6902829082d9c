#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBError.h"
#include "storage/BLBFederationCredentialProvider.h"
#include "storage/BLBLog.h"
#include "storage/BLBRequestInterceptor.h"
#include "storage/BLBUtil.h"
#include "storage/NSString_BLB.h"

namespace doridoraz {

namespace {

constexpr const char* kSecurityTokenHeader = "x-blb-security-token";

// The query names that belong to the signed resource.
constexpr std::array<std::string_view, 16> kSignedSubresources = {
    "acl",     "uploadId", "partNumber", "uploads", "logging",  "website",        "location",      "lifecycle",
    "referer", "cors",     "delete",     "append",  "position", "security-token", "x-blb-process", "sequential"};

// Sets a header under exactly this spelling, replacing one of the same name in another case.
void setHeader(HttpHeaders& headers, const std::string& name, std::string value) {
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

// The "x-blb-" headers (exactly lower case) sorted by character code, one "name:value\n" line each; the token line
// is left out when withToken is false.
std::string canonicalHeaders(const HttpHeaders& headers, bool withToken) {
  std::vector<std::pair<std::string, std::string>> signedHeaders;
  for (const auto& [name, value] : headers) {
    if (name.starts_with("x-blb-") && (withToken || name != kSecurityTokenHeader)) {
      signedHeaders.emplace_back(name, value);
    }
  }
  std::sort(signedHeaders.begin(), signedHeaders.end());
  std::string text;
  for (const auto& [name, value] : signedHeaders) {
    text += name + ":" + value + "\n";
  }
  return text;
}

// "/bucket/key" (the key exactly as given), then "?" and the signed sub-resources sorted by character code.
std::string canonicalResource(const BLBAllRequestNeededMessage& message) {
  std::string resource = message.bucketName ? "/" + *message.bucketName + "/" : "/";
  if (message.objectKey) {
    resource = blb_stringByAppendingPathComponentForURL(resource, *message.objectKey);
  }
  std::string subresources;
  for (const auto& [name, value] : message.querys) {  // already in character-code order
    if (std::find(kSignedSubresources.begin(), kSignedSubresources.end(), name) == kSignedSubresources.end()) {
      continue;
    }
    if (!subresources.empty()) {
      subresources += "&";
    }
    subresources += value.empty() ? name : name + "=" + value;
  }
  return subresources.empty() ? resource : resource + "?" + subresources;
}

std::string stringToSign(const BLBAllRequestNeededMessage& message, const std::string& headers) {
  return message.httpMethod.value_or("") + "\n" + message.contentMd5.value_or("") + "\n" +
         message.contentType.value_or("") + "\n" + message.date.value_or("") + "\n" + headers +
         canonicalResource(message);
}

}  // namespace

BLBSignerInterceptor::BLBSignerInterceptor(std::shared_ptr<BLBCredentialProvider> credentialProvider)
    : credentialProvider_(std::move(credentialProvider)) {}

AsyncTask<> BLBSignerInterceptor::interceptRequestMessage(BLBAllRequestNeededMessage& message) {
  blbLogVerbose("signing intercepting - ");
  BLBCredentialProvider* provider = credentialProvider_.get();
  auto* federation = dynamic_cast<BLBFederationCredentialProvider*>(provider);
  auto* sts = dynamic_cast<BLBStsTokenCredentialProvider*>(provider);
  std::shared_ptr<BLBFederationToken> token;
  if (federation != nullptr) {
    std::optional<Error> error;
    token = federation->getToken(error);
    if (!token) {
      return AsyncTask<>::fromError(std::move(*error));
    }
  } else if (sts != nullptr) {
    token = sts->getToken();
  }
  if (token && !token->tToken().empty()) {
    setHeader(message.headerParams, kSecurityTokenHeader, token->tToken());
  }
  if (message.contentSHA1) {
    setHeader(message.headerParams, "x-blb-hash-sha1", *message.contentSHA1);
  }
  const std::string content = stringToSign(message, canonicalHeaders(message.headerParams, true));
  if (BLBLog::isLogEnable()) {  // the logged copy, without the token, is built only to be logged
    blbLogDebug("string to sign: %s", stringToSign(message, canonicalHeaders(message.headerParams, false)));
  }

  std::optional<std::string> authorization;
  std::optional<Error> error;
  if (token) {
    authorization = BLBUtil::sign_withToken(content, *token);
  } else if (provider == nullptr) {
    error = blbClientError(BLBClientErrorCode::kSigningFailed, BLBErrorMessage::kKeysMissing);
  } else {
    authorization = provider->sign_error(content, error);
    if (error && dynamic_cast<BLBCustomSignerCredentialProvider*>(provider) != nullptr) {
      blbLogError("BLBCustomSignerError: %s", error->description());
    }
  }
  if (error) {
    return AsyncTask<>::fromError(std::move(*error));
  }
  if (!authorization) {
    // A signer that gives neither a value nor an error must not let the request go out unsigned.
    return AsyncTask<>::fromError(
        blbClientError(BLBClientErrorCode::kSigningFailed, BLBErrorMessage::kInvalidSignature));
  }
  setHeader(message.headerParams, "Authorization", std::move(*authorization));
  return AsyncTask<>::fromResult(NoResult{});
}

}  // namespace doridoraz
