#pragma once

#include <json/value.h>

#include <optional>
#include <string>

#include "platform/export.h"
#include "storage/BLBRequest.h"
#include "storage/BLBResult.h"

namespace doridoraz {

// Models of the upload-callback trigger and of the image persist. Plain value holders, as the bucket models.

struct DORIDORAZ_EXPORT BLBCallBackRequest : BLBRequest {
  std::optional<std::string> bucketName;
  std::optional<std::string> objectName;
  Json::Value callbackParam;
  Json::Value callbackVar;
};

struct DORIDORAZ_EXPORT BLBCallBackResult : BLBResult {
  Json::Value serverReturnXML;                        // the answer as a dictionary, when it was XML
  std::optional<std::string> serverReturnJsonString;  // the answer, when it was JSON
};

struct DORIDORAZ_EXPORT BLBImagePersistRequest : BLBRequest {
  std::optional<std::string> fromBucket;
  std::optional<std::string> fromObject;
  std::optional<std::string> toBucket;
  std::optional<std::string> toObject;
  std::optional<std::string> action;
};

struct DORIDORAZ_EXPORT BLBImagePersistResult : BLBResult {};

}  // namespace doridoraz
