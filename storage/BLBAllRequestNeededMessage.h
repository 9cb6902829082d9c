#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/async_task.h"
#include "platform/http_client.h"
#include "storage/BLBOperationType.h"

namespace doridoraz {

// Query parameters of a storage request; an empty value stands for a parameter written without "=".
using BLBQueryParams = std::map<std::string, std::string>;

// The transport-neutral description of one REST request of the storage client: endpoint, method, bucket, object
// key, the standard headers, further headers and query parameters. Built once per operation call, amended by the
// interceptors before every attempt and read when each attempt's HTTP request is built. Owned by the request state
// of its request; touched by one step of that request at a time, so it takes no lock.
struct BLBAllRequestNeededMessage {
  BLBAllRequestNeededMessage() = default;
  // The fields of the same meaning: type is the content type, md5 the Content-MD5 value, sha1 the body's SHA-1.
  BLBAllRequestNeededMessage(std::optional<std::string> endpoint, std::optional<std::string> httpMethod,
                             std::optional<std::string> bucketName, std::optional<std::string> objectKey,
                             std::optional<std::string> type, std::optional<std::string> md5,
                             std::optional<std::string> range, std::optional<std::string> date,
                             HttpHeaders headerParams, BLBQueryParams querys,
                             std::optional<std::string> sha1 = std::nullopt);

  // A task that has already completed: with no result when the message is valid for operType, else with client
  // error 3 whose "ErrorMessage" names the problem. Every check runs, in order, and the last failing one is the one
  // reported: no endpoint; no bucket for any operation but getService; a bucket name the naming rule refuses; no
  // object key for the operations on one object; an object key the naming rule refuses; a header (standard or
  // further) whose name or value holds a line break or a zero byte, which is never sent.
  AsyncTask<> validateRequestParamsInOperationType(BLBOperationType operType) const;

  // Every field, in declared order; the values of the Authorization and security-token headers are masked.
  std::string description() const;

  // The standard headers, each name with the field that holds its value (none when not set), in the order they are
  // put on the request: Content-Type, Content-MD5, Date, Range and x-blb-hash-sha1. Validation and the request
  // builder both go by this list, so that no header is sent unchecked. Valid while the message lives.
  using StandardHeader = std::pair<const char*, const std::optional<std::string>*>;
  std::array<StandardHeader, 5> standardHeaders() const;

  std::optional<std::string> endpoint;  // URL text with its scheme
  std::optional<std::string> httpMethod;
  std::optional<std::string> bucketName;
  std::optional<std::string> objectKey;  // not encoded
  std::optional<std::string> contentType;
  std::optional<std::string> contentMd5;
  std::optional<std::string> range;
  std::optional<std::string> date;  // HTTP date text of the skew-corrected time
  HttpHeaders headerParams;         // further headers: metadata, "x-blb-" headers, token and Authorization
  BLBQueryParams querys;
  std::optional<std::string> contentSHA1;  // sent as "x-blb-hash-sha1"
  // The client's endpoint ends with an entry of the configuration's CNAME exclusion list.
  bool isHostInCnameExcludeList = false;
};

// The mask that stands for a secret header value in descriptions and log lines.
inline constexpr const char* kBLBMaskedHeaderValue = "******";

// headers as text, "{\n    name = value;\n}", with the values of "Authorization" and "x-blb-security-token" (in
// any case) replaced by the mask.
std::string blbHeadersDescription(const HttpHeaders& headers);

}  // namespace doridoraz
