#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

struct evp_md_ctx_st;

namespace doridoraz {

// Message digests and HMAC over OpenSSL's EVP interfaces. Results are raw digest bytes; hexLower (platform/hex.h)
// gives their text form. A failure of OpenSSL (an algorithm the configured providers refuse, for one) is returned,
// never hidden. Any thread.

enum class DigestAlgorithm { kMd5, kSha1, kSha256 };

// A digest fed in chunks, for data too large to hold at once (a file read in blocks). One thread at a time.
class Digester {
 public:
  explicit Digester(DigestAlgorithm algorithm);
  ~Digester();
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  // Adds data. After a failure every later call returns that failure.
  Result update(std::string_view data);
  // The digest of everything added; the digester cannot be used afterwards.
  Expected<std::string> finish();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
  Result state_;
  bool finished_ = false;
};

// The digest of data in one step: 16 bytes (MD5), 20 (SHA-1) or 32 (SHA-256).
Expected<std::string> digest(DigestAlgorithm algorithm, std::string_view data);
inline Expected<std::string> md5(std::string_view data) { return digest(DigestAlgorithm::kMd5, data); }
inline Expected<std::string> sha1(std::string_view data) { return digest(DigestAlgorithm::kSha1, data); }
inline Expected<std::string> sha256(std::string_view data) { return digest(DigestAlgorithm::kSha256, data); }

// HMAC-SHA1 of data under key (any length, empty included): 20 bytes.
Expected<std::string> hmacSha1(std::string_view key, std::string_view data);

}  // namespace doridoraz
