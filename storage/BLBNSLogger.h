#pragma once

#include <memory>

#include "storage/log_facility.h"

namespace doridoraz {

// The storage client's console logger: writes each line's text (its formatter's text when one is set) to the
// system console, standard error. One shared instance; called by the log facility on its queue.
class BLBNSLogger final : public Logger {
 public:
  static std::shared_ptr<BLBNSLogger> sharedInstance();

  void logMessage(const LogMessage& message) override;
};

}  // namespace doridoraz
