/*
 * Builds an Error's description text, and adds userInfo as single-line JSON that keeps non-ASCII
 * text unescaped whenever details are present.
 */
#include "platform/error.h"

#include <json/writer.h>

namespace doridoraz {

std::string Error::description() const {
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
  if (!userInfo.isNull()) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    text += " UserInfo=" + Json::writeString(builder, userInfo);
  }
  return text;
}

}  // namespace doridoraz
