/*
 * Builds the texts sent as request bodies. Three of them are XML documents: the completion of a
 * multipart upload, a multi-object delete and the creation of a bucket. In these, every text taken
 * from the caller is escaped by xmlEscaped, and the finished body is logged at verbose level. The
 * other two are "x-blb-process" texts: a callback trigger, whose parts are appended as given, and
 * an image save-as, whose target is Base64-encoded.
 */
#include "storage/BLBUtil.h"

#include "platform/base64.h"
#include "storage/BLBLog.h"

namespace doridoraz {

namespace {

// text as the content of an XML element: "&", "<" and ">" written as entities, so that a key or an ETag holding
// them cannot end its element early or add elements of its own.
std::string xmlEscaped(std::string_view text) {
  // Escaping only ever grows the text, so the input size is a lower bound.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::string BLBUtil::constructHttpBodyFromPartInfos(const std::vector<BLBPartInfo>& partInfos) {
  std::string body = "<CompleteMultipartUpload>\n";
  for (const BLBPartInfo& part : partInfos) {
    // Parts appear in the order given; nothing is sorted. Quotes in an ETag such as "\"abc\"" stay
    // as they are, since only "&", "<" and ">" are escaped.
    body += "<Part>\n<PartNumber>" + std::to_string(part.partNum) + "</PartNumber>\n<ETag>" + xmlEscaped(part.eTag) +
            "</ETag>\n</Part>\n";
  }
  body += "</CompleteMultipartUpload>\n";
  blbLogVerbose("constucted complete multipart upload body:\n%s", body);
  return body;
}

std::string BLBUtil::constructHttpBodyForDeleteMultipleObjects_quiet(const std::vector<std::string>& keys, bool quiet) {
  std::string body = "<Delete>\n<Quiet>";
  // The literal words true or false, as the Quiet element expects.
  body += quiet ? "true" : "false";
  body += "</Quiet>\n";
  for (const std::string& key : keys) {
    body += "<Object>\n<Key>" + xmlEscaped(key) + "</Key>\n</Object>\n";
  }
  body += "</Delete>\n";
  blbLogVerbose("constucted delete multiple objects body:\n%s", body);
  return body;
}

std::string BLBUtil::constructHttpBodyForCreateBucketWithLocation(const std::string& location) {
  // Only this body starts with an XML declaration.
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CreateBucketConfiguration>\n<LocationConstraint>" +
                     xmlEscaped(location) + "</LocationConstraint>\n</CreateBucketConfiguration>\n";
  blbLogVerbose("constucted create bucket body:\n%s", body);
  return body;
}

std::string BLBUtil::constructHttpBodyForTriggerCallback_callbackVaribles(const std::optional<std::string>& callback,
                                                                          const std::optional<std::string>& variables) {
  std::string body = "x-blb-process=trigger/callback,callback_";
  // An absent or empty callback leaves "callback_" with nothing after it. With both absent the
  // body is "x-blb-process=trigger/callback,callback_,callback-var_". Neither text is encoded.
  if (callback && !callback->empty()) {
    body += *callback;
  }
  body += ",callback-var_";
  if (variables && !variables->empty()) {
    body += *variables;
  }
  return body;
}

std::string BLBUtil::constructHttpBodyForImagePersist_toBucket_toObjectKey(const std::string& action,
                                                                           const std::string& toBucket,
                                                                           const std::string& toObjectKey) {
  std::string body = "x-blb-process=";
  // The prefix is added unless "image/" appears anywhere in action. "resize,w_100" becomes
  // "image/resize,w_100"; "image/resize" stays as it is.
  if (action.find("image/") == std::string::npos) {
    body += "image/";
  }
  // The target key and bucket are Base64-encoded: bucket "b" is written "b_Yg==".
  body += action + "|sys/saveas,o_" + base64Encode(toObjectKey) + ",b_" + base64Encode(toBucket);
  return body;
}

}  // namespace doridoraz
