#pragma once

#include <json/value.h>

#include <memory>

#include "monitor/NMOProtocol.h"
#include "platform/clock.h"

namespace doridoraz {

// The monitoring store's upload delegate: sends each batch of monitor or log records to the gateway's log upload,
// waits for the answer and applies its orders (new upload limits, a log-pull command). The owner keeps it and
// installs protocol() as NMOConfig's upload delegate, which holds it weakly. No state of its own: the batches may
// come from several upload queues at once, each blocking only its own thread.
class PLXMonitorUploader {
 public:
  // How long an upload waits for the gateway's answer: half as long again as the gateway's time-out (a setting),
  // after which the request has failed anyway, so that an upload thread is never held longer even if no answer
  // ever came.
  static Duration answerBound();

  PLXMonitorUploader();
  PLXMonitorUploader(const PLXMonitorUploader&) = delete;
  PLXMonitorUploader& operator=(const PLXMonitorUploader&) = delete;

  // The delegate whose operations are this uploader's.
  const std::shared_ptr<NMOProtocol>& protocol() const { return protocol_; }

  // Each sends a non-empty array of records as {"uploadMonitorDTOList": [...]} or {"uploadLogDTOList": [...]} and
  // returns whether the gateway accepted it; false at once for anything but a non-empty array. A record built while
  // the device's unique id could not be read (its "uniqueId" is the empty text) is sent with the id read now; while it
  // still cannot be read, nothing is sent and the upload fails. On acceptance the answer's "module" orders are applied
  // on the calling thread before returning. The delegate's operations tell the failures apart: nothing sent while the
  // id cannot be read (kNotSent), and an answer refused for its size (kFailedForGood).
  bool uploadMonitors(const Json::Value& monitors) const;
  bool uploadLogs(const Json::Value& logs) const;

  // The orders of an accepted upload's data: "module"."limited_info" to the limiter, "module"."upload_log" to the
  // log-pull handler; nothing unless both data and "module" are objects.
  static void applyOrders(const Json::Value& data);

 private:
  static NMOUploadOutcome uploadBatch(const char* listKey, const Json::Value& batch);

  const std::shared_ptr<NMOProtocol> protocol_;
};

}  // namespace doridoraz
