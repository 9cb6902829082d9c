#include "storage/BLBNSLogger.h"

#include "platform/platform_log.h"

namespace doridoraz {

std::shared_ptr<BLBNSLogger> BLBNSLogger::sharedInstance() {
  // Never destroyed: transfers may still log while the process exits.
  static const auto* const instance = new std::shared_ptr<BLBNSLogger>(std::make_shared<BLBNSLogger>());
  return *instance;
}

void BLBNSLogger::logMessage(const LogMessage& message) {
  if (std::optional<std::string> text = textOf(message)) {
    platformLog("%s", text->c_str());
  }
}

}  // namespace doridoraz
