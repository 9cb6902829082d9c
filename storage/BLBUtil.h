#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/BLBHostProbes.h"
#include "storage/BLBPartInfo.h"

namespace doridoraz {

class BLBFederationToken;

// The settings of the storage utilities whose values belong to the deployment.
struct BLBUtilSettings {
  // The service's own host names end with one of these (public endpoints, internal endpoints).
  std::string publicDomainSuffix = ".blb.corvan.com";
  std::string internalDomainSuffix = ".blb-internal.corvan.com";
  // The URL for which the system proxy settings are asked.
  std::string proxyProbeUrl = "https://www.corvan.com";
  // The host at which the network availability watcher is aimed.
  std::string reachabilityProbeHost = "www.corvan.com";
};

// The storage client's shared utilities: URL encoding, digests, request bodies, name checks, query texts of
// presigned URLs, host and environment probes, CRC-64 and MIME types. A class of class operations only.
// Any thread; the file digests block their thread while they read.
class BLBUtil {
 public:
  BLBUtil() = delete;

  // Percent-encoding of the UTF-8 bytes up to the first zero byte: letters, digits, "-", ".", "_", "~" and "/"
  // stay, a blank becomes "%20", every other byte "%" and two upper-case hexadecimal digits.
  static std::string encodeURL(std::string_view text);

  // Digests give nothing when the digest library refuses the algorithm.
  // MD5 of data (16 bytes), fed in 8192-byte slices.
  static std::optional<std::string> dataMD5(std::string_view data);
  // MD5 of the file at path, read in 8192-byte chunks; nothing when it cannot be opened or read.
  static std::optional<std::string> fileMD5(const std::string& path);
  // 32 upper-case hexadecimal digits.
  static std::string convertMd5Bytes2String(std::string_view md5Bytes);
  static std::optional<std::string> dataMD5String(std::string_view data);
  // Nothing, with a warning line, when nothing exists at the path or it is a folder.
  static std::optional<std::string> fileMD5String(const std::string& path);
  // Standard Base64, with a line break ("\r\n") after every 64 characters; nothing for absent bytes or a negative
  // length.
  static std::optional<std::string> base64ForData_length(const uint8_t* bytes, int32_t length);
  // The Content-MD5 forms: Base64 of the MD5.
  static std::optional<std::string> base64Md5ForData(std::string_view data);
  static std::optional<std::string> base64Md5ForFilePath(const std::string& path);
  // The same for a "file://" URL (or a plain path).
  static std::optional<std::string> base64Md5ForFileURL(const std::string& fileUrl);
  // SHA-1 as 40 lower-case hexadecimal digits.
  static std::optional<std::string> sha1WithString(std::string_view text);
  static std::optional<std::string> sha1WithData(std::string_view data);
  // The 20 digest bytes as lower-case hexadecimal; nothing for absent bytes.
  static std::optional<std::string> sha1WithDigest(const uint8_t* digest);
  // SHA-1 of the file read in 8192-byte chunks; nothing when it cannot be opened or read.
  static std::optional<std::string> sha1WithFilePath(const std::string& path);

  // Signatures. The signature of content under secret is the standard Base64 text of the HMAC-SHA1 of their UTF-8
  // bytes: always 28 characters. Nothing when the digest library refuses.
  static std::optional<std::string> calBase64Sha1WithData_withSecret(const std::string& content,
                                                                     const std::string& secret);
  // The standard Base64 text of the 20 bytes of a digest.
  static std::string calBase64WithData(std::string_view digest);
  // The Authorization value "BLB <key id>:<signature>" with the token's key id and secret.
  static std::optional<std::string> sign_withToken(const std::string& content, const BLBFederationToken& token);

  // Request bodies. Every text put into an XML body is escaped.
  static std::string constructHttpBodyFromPartInfos(const std::vector<BLBPartInfo>& partInfos);
  static std::string constructHttpBodyForDeleteMultipleObjects_quiet(const std::vector<std::string>& keys, bool quiet);
  static std::string constructHttpBodyForCreateBucketWithLocation(const std::string& location);
  static std::string constructHttpBodyForTriggerCallback_callbackVaribles(const std::optional<std::string>& callback,
                                                                          const std::optional<std::string>& variables);
  static std::string constructHttpBodyForImagePersist_toBucket_toObjectKey(const std::string& action,
                                                                           const std::string& toBucket,
                                                                           const std::string& toObjectKey);

  // 3 to 63 characters: a letter or digit, then letters, digits, "_" or "-"; letters of either case.
  static bool validateBucketName(const std::optional<std::string>& bucketName);
  // 1 to 1023 UTF-16 code units of valid UTF-8, not starting with "/" or "\".
  static bool validateObjectKey(const std::optional<std::string>& objectKey);

  // Whether name is one of the sub-resource names of presigned URLs.
  static bool isSubresource(const std::string& name);
  // The sub-resources among parameters, trimmed, as "name=value" or "name" (empty value), sorted by character
  // code and joined with "&"; nothing encoded.
  static std::string populateSubresourceStringFromParameter(const std::map<std::string, std::string>& parameters);
  // Every parameter, trimmed and URL-encoded, as "name=value" or "name", joined with "&" in the map's order.
  static std::string populateQueryStringFromParameter(const std::map<std::string, std::string>& parameters);

  // Whether the lower-cased host ends with one of the service's own domain suffixes.
  static bool isBlbOriginBucketHost(const std::string& host);
  // Whether the system proxy settings give a proxy with both a host and a port for the probe URL.
  static bool isNetworkDelegateState();
  // The address to put in a URL in place of host: the host itself while a system proxy is in force or when HTTP
  // DNS has no address yet, otherwise the cached address as the IPv6 adapter gives it.
  static std::string getIpByHost(const std::string& host);
  // Whether the file system of the application's home has at least 5 MiB free.
  static bool hasPhoneFreeSpace();
  // "[network_state]: connected" or "[network_state]: disconnected".
  static std::string buildNetWorkConnectedMsg();
  // "[operator]: " and the carrier's name, or "Unknown".
  static std::string buildOperatorMsg();
  // path with every occurrence of the application's home folder removed.
  static std::string getRelativePath(const std::string& path);

  // The MIME type of an upload: from the extension of filePath, else of uploadName (the object key), looked up in
  // lower case in the built-in table; "application/octet-stream" when there is none or it is unknown.
  static std::string detemineMimeTypeForFilePath_uploadName(const std::optional<std::string>& filePath,
                                                           const std::optional<std::string>& uploadName);

  // ezo_crc64 and ezo_crc64_combine.
  static uint64_t crc64ecma_buffer_length(uint64_t crc64, const void* buffer, size_t length);
  static uint64_t crc64ForCombineCRC1_CRC2_length(uint64_t crc1, uint64_t crc2, size_t length2);

  // The probes in use: the seam set by setHostProbes, else the system's.
  static std::shared_ptr<BLBHostProbes> hostProbes();

  // Seams and settings. Each replaces what the utilities use from then on; nullptr puts the default back (the
  // system's probes, the process's HTTP DNS resolver BLBHttpdns and IPv6 adapter BLBIPv6Adapter).
  static void setHostProbes(std::shared_ptr<BLBHostProbes> probes);
  static void setHttpdnsLookup(std::shared_ptr<BLBHttpdnsLookup> lookup);
  static void setIpv4AddressAdapter(std::shared_ptr<BLBIpv4AddressAdapter> adapter);
  static void setSettings(BLBUtilSettings settings);
  static BLBUtilSettings settings();

};

}  // namespace doridoraz
