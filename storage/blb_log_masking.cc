/*
 * Makes log-safe copies of storage service error answers. blbMaskedErrorBody scans XML text tag by
 * tag, and blbMaskedErrorDescription masks a copy of an error's details through maskSigningEchoes.
 * Both use isSigningEcho to choose what to mask.
 */
#include "storage/blb_log_masking.h"

#include "storage/BLBAllRequestNeededMessage.h"

namespace doridoraz {

namespace {

bool isSigningEcho(std::string_view name) {
  return name == "AccessKeyId" || name == "SignatureProvided" || name.starts_with("StringToSign");
}

// Echo members are replaced whole, whatever their type; every other member and each array element
// is searched in turn.
void maskSigningEchoes(Json::Value& value) {
  if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      if (isSigningEcho(name)) {
        value[name] = kBLBMaskedHeaderValue;
      } else {
        maskSigningEchoes(value[name]);
      }
    }
  } else if (value.isArray()) {
    for (Json::Value& element : value) {
      maskSigningEchoes(element);
    }
  }
}

}  // namespace

// Trace of "<Error><AccessKeyId>STS.KE": "<Error>" is copied, "<AccessKeyId>" is copied and then
// masked, and with no "</AccessKeyId" left the masked text is returned.
std::string blbMaskedErrorBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t at = 0;
  for (;;) {
    const size_t open = body.find('<', at);
    const size_t nameEnd = open == std::string_view::npos ? open : body.find_first_of(" \t\r\n/>", open + 1);
    const size_t tagEnd = nameEnd == std::string_view::npos ? nameEnd : body.find('>', nameEnd);
    if (tagEnd == std::string_view::npos) {
      break;
    }
    out.append(body.substr(at, tagEnd + 1 - at));
    at = tagEnd + 1;
    const std::string_view name = body.substr(open + 1, nameEnd - open - 1);
    // A name ends only at a blank, '/' or '>', so "AccessKeyIdHint" is compared whole and kept.
    if (!isSigningEcho(name) || body[tagEnd - 1] == '/') {
      continue;
    }
    // The content up to the element's end tag, or to the end of a body cut short, is never written.
    out.append(kBLBMaskedHeaderValue);
    const size_t close = body.find("</" + std::string(name), at);
    if (close == std::string_view::npos) {
      return out;
    }
    // Resuming at the end tag lets the next pass copy it as an ordinary tag.
    at = close;
  }
  out.append(body.substr(at));
  return out;
}

std::string blbMaskedErrorDescription(const Error& error) {
  Error logged = error;
  maskSigningEchoes(logged.userInfo);
  return logged.description();
}

}  // namespace doridoraz
