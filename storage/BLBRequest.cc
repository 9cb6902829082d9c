/*
 * Gives each request its own networking state and cancels it by setting the flag first, then
 * stopping any running transfer.
 */
#include "storage/BLBRequest.h"

#include "storage/BLBNetworkingRequestDelegate.h"

namespace doridoraz {

BLBRequest::BLBRequest() : requestDelegate(std::make_shared<BLBNetworkingRequestDelegate>()) {}

BLBRequest::~BLBRequest() = default;

void BLBRequest::cancel() {
  isCancelled_.store(true);
  if (requestDelegate) {
    requestDelegate->cancel();
  }
}

}  // namespace doridoraz
