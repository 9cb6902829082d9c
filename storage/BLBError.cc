/*
 * Builds the storage client's errors in the client and server domains, and tests an error by
 * domain and code. Server errors turn the HTTP status into a negative code, and transfer failures
 * fold into the client domain as cancelled or network-failed.
 */
#include "storage/BLBError.h"

namespace doridoraz {

Error blbClientError(int64_t code, const std::string& message) {
  Json::Value userInfo(Json::objectValue);
  userInfo[kBLBErrorMessageKey] = message;
  return Error{kBLBClientErrorDomain, code, std::move(userInfo)};
}

Error blbClientErrorWithUserInfo(int64_t code, Json::Value userInfo) {
  return Error{kBLBClientErrorDomain, code, std::move(userInfo)};
}

Error blbServerError(int64_t httpStatus, Json::Value parsedBody) {
  // Details other than a dictionary are dropped to null. For example, status 404 with a text body
  // gives code -404 and no details.
  if (!parsedBody.isNull() && !parsedBody.isObject()) {
    parsedBody = Json::Value();
  }
  return Error{kBLBServerErrorDomain, -httpStatus, std::move(parsedBody)};
}

Error blbTransferError(const Error& transferError, bool cancelled) {
  if (cancelled) {
    return Error{kBLBClientErrorDomain, BLBClientErrorCode::kCancelled, transferError.userInfo};
  }
  // Non-dictionary details start over as an empty dictionary, so the origin code can be added as a
  // member. For example, code -1005 gives "-1005".
  Json::Value userInfo = transferError.userInfo.isObject() ? transferError.userInfo : Json::Value(Json::objectValue);
  userInfo[kBLBOriginErrorCodeKey] = std::to_string(transferError.code);
  return Error{kBLBClientErrorDomain, BLBClientErrorCode::kNetworkFailed, std::move(userInfo)};
}

bool isBLBClientError(const Error& error, int64_t code) {
  return error.domain == kBLBClientErrorDomain && error.code == code;
}

bool isBLBServerError(const Error& error, int64_t code) {
  return error.domain == kBLBServerErrorDomain && error.code == code;
}

}  // namespace doridoraz
