#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/async_task.h"
#include "platform/error.h"
#include "platform/http_client.h"
#include "storage/BLBNetworking.h"

namespace doridoraz {

// One attempt's transfer as the networking layer follows it. Written by the transfer's callbacks and read when the
// transfer has finished, all on the callback queue, one at a time.
struct BLBNetworking::SessionTask {
  TransferKey key;
  std::shared_ptr<BLBNetworkingRequestDelegate> delegate;
  std::optional<HttpResponse> response;  // the head of the answer, once it arrived
  bool hasDateHeader = false;            // the head carried a non-empty Date
  std::optional<double> clockSkew;       // measured from that Date when the head arrived
  int64_t expectedContentLength = -1;    // -1: not known
  // What an application callback of this transfer threw, as client error 9: the transfer ends with it, unretried.
  std::optional<Error> hostCallbackFailure;
};

// The parts of the networking layer that its files share.
namespace blb_networking_internal {

// Calls the request's completion handler (which completes its task once) with result or error.
void endRequest(BLBNetworkingRequestDelegate& delegate, std::shared_ptr<BLBResult> result, std::optional<Error> error);
// The transfer's callbacks, on the callback queue. A failure ends the transfer: a successful answer whose body is
// refused, for the length its head declares or for a chunk the parser cannot store, or an application callback (the
// received data's, the download progress) that threw.
Result didReceiveResponse(BLBNetworking::SessionTask& task, const HttpResponse& head);
Result didReceiveData(BLBNetworking::SessionTask& task, std::string_view chunk);
// Bytes of the request body sent: reported to the request's upload progress, which ends the transfer if it throws.
void didSendBodyData(BLBNetworking::SessionTask& task, int64_t sent, int64_t totalSent, int64_t totalExpected);
// The CRC-64 check of a successful transfer's result, run before a download takes its target's place (the result may
// get its local CRC-64 here): client error 7 when the CRC-64 computed here (of the download, the uploaded data or
// file, or the appended object) differs from the service's; nothing when they agree, or when the check does not apply
// (a ranged or processed download, no verification, no CRC-64 from the service).
std::optional<Error> crc64FailureOf(BLBResult* result, const BLBNetworkingRequestDelegate& delegate);

}  // namespace blb_networking_internal

}  // namespace doridoraz
