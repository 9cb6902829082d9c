#pragma once

#include <json/value.h>

#include <functional>

namespace doridoraz {

// What became of a batch offered to the upload delegate.
enum class NMOUploadOutcome {
  kDelivered,  // the whole batch was delivered: its records are deleted
  kFailed,     // it was sent and failed: its records are marked, a monitor batch's after one more offer
  // It was sent and failed in a way that one more offer would only repeat (the gateway's answer was refused for its
  // size): its records are marked at once.
  kFailedForGood,
  // Nothing was sent, for a reason that may pass (the device id that its records lack cannot be read now): its
  // records stay as they are, for a later upload.
  kNotSent,
};

// The upload delegate: receives the batches of stored records. Held weakly by NMOConfig; the installer keeps it
// alive. Each operation gets a JSON array of 1 to 20 objects, each parsed from one record's content, in the order
// the records were read. It is called on an upload queue's thread, never on the main queue, and may block until the
// remote side answers, but must return. A log batch is offered once, and kFailedForGood counts for it as kFailed. An
// empty member counts as not implemented, and makes every batch fail.
struct NMOProtocol {
  std::function<NMOUploadOutcome(const Json::Value& monitors)> uploadMonitors;
  std::function<NMOUploadOutcome(const Json::Value& logs)> uploadLogs;
};

}  // namespace doridoraz
