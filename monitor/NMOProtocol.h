#pragma once

#include <json/value.h>

#include <functional>

namespace doridoraz {

// What became of a monitor batch offered to the upload delegate.
enum class NMOUploadOutcome {
  kDelivered,  // the whole batch was delivered: its records are deleted
  kFailed,     // it failed: its records are marked, after one more offer
  // It failed in a way that one more offer would only repeat (the gateway's answer was refused for its size): its
  // records are marked at once.
  kFailedForGood,
};

// The upload delegate: receives the batches of stored records. Held weakly by NMOConfig; the installer keeps it
// alive. Each operation gets a JSON array of 1 to 20 objects, each parsed from one record's content, in the order
// the records were read. It is called on an upload queue's thread, never on the main queue, and may block until the
// remote side answers, but must return. A log batch is offered once: true, it was delivered (its records are
// deleted); false, it failed (its records are marked). An empty member counts as not implemented, and makes every
// batch fail.
struct NMOProtocol {
  std::function<NMOUploadOutcome(const Json::Value& monitors)> uploadMonitors;
  std::function<bool(const Json::Value& logs)> uploadLogs;
};

}  // namespace doridoraz
