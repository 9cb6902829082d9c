#include "storage/NSDictionary_BLB.h"

#include <json/writer.h>

#include "platform/base64.h"
#include "storage/BLBLog.h"

namespace doridoraz {

std::string base64JsonString(const Json::Value& dictionary) {
  if (!dictionary.isObject()) {
    return "e30=";
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // The writer leaves "/" as it is (never "\/"), so the text goes out with plain slashes as it stands.
  const std::string json = Json::writeString(builder, dictionary);
  // The callback's parameters reach the console only while the log is on, like every other line of the client.
  blbLogDebug("callback json - %s", json);
  return base64Encode(json);
}

}  // namespace doridoraz
