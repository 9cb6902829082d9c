#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/export.h"

namespace doridoraz {

struct BLBNetworkingRequestDelegate;

// The CRC-64 choice of one request.
struct BLBRequestCRCFlag {
  static constexpr uint64_t kUnset = 0;   // follow the client configuration
  static constexpr uint64_t kOpen = 1;    // verify
  static constexpr uint64_t kClosed = 2;  // do not verify
};

// The base of every request model: owns the request's networking state and carries the authentication switch,
// the cancel flag and the CRC-64 choice. Made by the application and handed to one client operation; shared with
// the operation while it runs. The fields are set before the request is handed over; cancel() and isCancelled()
// may be called from any thread at any time.
struct DORIDORAZ_EXPORT BLBRequest {
  BLBRequest();
  virtual ~BLBRequest();
  BLBRequest(const BLBRequest&) = delete;
  BLBRequest& operator=(const BLBRequest&) = delete;

  // Marks the request cancelled for good, then cancels the running transfer of its state, if any.
  virtual void cancel();
  bool isCancelled() const { return isCancelled_.load(); }

  // The state the networking layer works on; made with the request and never replaced.
  const std::shared_ptr<BLBNetworkingRequestDelegate> requestDelegate;
  // When false the request is sent unsigned.
  bool isAuthenticationRequired = true;
  uint64_t crcFlag = BLBRequestCRCFlag::kUnset;

 private:
  std::atomic<bool> isCancelled_{false};
};

}  // namespace doridoraz
