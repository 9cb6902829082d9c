#pragma once

#include <json/value.h>

#include <functional>

namespace doridoraz {

// The upload delegate: receives the batches of stored records. Held weakly by NMOConfig; the installer keeps it
// alive. Each operation gets a JSON array of 1 to 20 objects, each parsed from one record's content, in the order
// the records were read. It is called on an upload queue's thread, never on the main queue, and may block until the
// remote side answers, but must return. true: the whole batch was delivered (its records are deleted); false: it
// failed (its records are marked). An empty member counts as not implemented, and makes every batch fail.
struct NMOProtocol {
  std::function<bool(const Json::Value& monitors)> uploadMonitors;
  std::function<bool(const Json::Value& logs)> uploadLogs;
};

}  // namespace doridoraz
