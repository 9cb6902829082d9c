#include "storage/BLBNSLogger.h"

#include "platform/platform_log.h"

namespace doridoraz {

std::shared_ptr<BLBNSLogger> BLBNSLogger::sharedInstance() {
  static const std::shared_ptr<BLBNSLogger> instance = std::make_shared<BLBNSLogger>();
  return instance;
}

void BLBNSLogger::logMessage(const LogMessage& message) {
  if (std::optional<std::string> text = textOf(message)) {
    platformLog("%s", text->c_str());
  }
}

}  // namespace doridoraz
