#include "storage/BLBRequest.h"

#include <cstdio>

#include "storage/BLBAllRequestNeededMessage.h"
#include "storage/BLBNetworkingRequestDelegate.h"
#include "storage/BLBResult.h"

namespace doridoraz {

BLBRequest::BLBRequest() : requestDelegate(std::make_shared<BLBNetworkingRequestDelegate>()) {}

BLBRequest::~BLBRequest() = default;

void BLBRequest::cancel() {
  isCancelled_.store(true);
  if (requestDelegate) {
    requestDelegate->cancel();
  }
}

std::string BLBResult::description() const {
  char head[64];
  std::snprintf(head, sizeof(head),
                "BLBResult<%p> : {httpResponseCode: %lld, requestId: ", static_cast<const void*>(this),
                static_cast<long long>(httpResponseCode));
  return head + requestId.value_or("(null)") +
         ", httpResponseHeaderFields: " + blbHeadersDescription(httpResponseHeaderFields) +
         ", local_crc64ecma: " + localCRC64ecma.value_or("(null)") + "}";
}

}  // namespace doridoraz
