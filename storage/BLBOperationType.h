#pragma once

#include <cstdint>

namespace doridoraz {

// The operation of a storage request: it picks the validation rules of its message and the result class of its
// answer. The values are fixed; peers of the request state and the parser exchange them as numbers.
using BLBOperationType = int64_t;

struct BLBOperationTypes {
  static constexpr BLBOperationType kGetService = 0;
  static constexpr BLBOperationType kCreateBucket = 1;
  static constexpr BLBOperationType kDeleteBucket = 2;
  static constexpr BLBOperationType kGetBucket = 3;
  static constexpr BLBOperationType kGetBucketACL = 4;
  static constexpr BLBOperationType kHeadObject = 5;
  static constexpr BLBOperationType kGetObject = 6;
  static constexpr BLBOperationType kGetObjectACL = 7;
  static constexpr BLBOperationType kPutObject = 8;
  static constexpr BLBOperationType kPutObjectACL = 9;
  static constexpr BLBOperationType kAppendObject = 10;
  static constexpr BLBOperationType kDeleteObject = 11;
  static constexpr BLBOperationType kDeleteMultipleObjects = 12;
  static constexpr BLBOperationType kCopyObject = 13;
  static constexpr BLBOperationType kMultipartUploadInit = 14;
  static constexpr BLBOperationType kUploadPart = 15;
  static constexpr BLBOperationType kCompleteMultipartUpload = 16;
  static constexpr BLBOperationType kAbortMultipartUpload = 17;
  static constexpr BLBOperationType kListParts = 18;
  static constexpr BLBOperationType kListMultipartUploads = 19;
  static constexpr BLBOperationType kTriggerCallBack = 20;
  static constexpr BLBOperationType kImageActionPersist = 21;
};

}  // namespace doridoraz
