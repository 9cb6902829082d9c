/*
 * Computes MD5 and SHA-1 digests of data in memory or of files, and gives them in hexadecimal or
 * Base64 form. Every digest goes through a Digester, fed 8192 bytes at a time either by slicing
 * the data or by reading the file. Any failure, from opening, reading, feeding or finishing, gives
 * nothing, so callers see either a complete digest or none. The hexadecimal and Base64 forms are
 * built on top of the raw digest bytes.
 */
#include "storage/BLBUtil.h"

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/hex.h"
#include "storage/BLBLog.h"
#include "storage/blb_file_reader.h"

namespace doridoraz {

namespace {

// One size serves both the slicing of data in memory and the reads of a file.
constexpr size_t kChunkSize = 8192;

std::optional<std::string> digestOfSlices(DigestAlgorithm algorithm, std::string_view data) {
  Digester digester(algorithm);
  // For example, 20000 bytes are fed as 8192, 8192 and 3616. Empty data feeds nothing, and
  // finish() gives the digest of empty input.
  for (size_t at = 0; at < data.size(); at += kChunkSize) {
    if (!digester.update(data.substr(at, kChunkSize)).ok()) {
      return std::nullopt;
    }
  }
  Expected<std::string> digest = digester.finish();
  return digest.ok() ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

std::optional<std::string> digestOfFile(DigestAlgorithm algorithm, const std::string& path) {
  BLBFileReader reader(path);
  if (!reader.openResult().ok()) {
    return std::nullopt;
  }
  Digester digester(algorithm);
  std::string chunk;
  for (;;) {
    // The chunk is restored to full size before every read, since a short last read leaves it
    // smaller. The loop relies on an empty chunk to mark the end of the file.
    chunk.resize(kChunkSize);
    if (!reader.read(chunk).ok()) {
      return std::nullopt;
    }
    if (chunk.empty()) {
      break;
    }
    if (!digester.update(chunk).ok()) {
      return std::nullopt;
    }
  }
  Expected<std::string> digest = digester.finish();
  return digest.ok() ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

std::optional<std::string> base64Of(const std::optional<std::string>& bytes) {
  return bytes ? std::optional<std::string>(base64Encode(*bytes)) : std::nullopt;
}

}  // namespace

std::optional<std::string> BLBUtil::dataMD5(std::string_view data) {
  return digestOfSlices(DigestAlgorithm::kMd5, data);
}

std::optional<std::string> BLBUtil::fileMD5(const std::string& path) {
  return digestOfFile(DigestAlgorithm::kMd5, path);
}

// 16 digest bytes give 32 digits.
std::string BLBUtil::convertMd5Bytes2String(std::string_view md5Bytes) { return hexUpper(md5Bytes); }

std::optional<std::string> BLBUtil::dataMD5String(std::string_view data) {
  std::optional<std::string> md5 = dataMD5(data);
  return md5 ? std::optional<std::string>(convertMd5Bytes2String(*md5)) : std::nullopt;
}

std::optional<std::string> BLBUtil::fileMD5String(const std::string& path) {
  // The check comes first so that a missing path or a folder is reported. fileMD5 alone would just
  // give nothing.
  if (!isRegularFile(path)) {
    blbLogWarning("a file doesn't exists at a specified path(%s)", path);
    return std::nullopt;
  }
  std::optional<std::string> md5 = fileMD5(path);
  return md5 ? std::optional<std::string>(convertMd5Bytes2String(*md5)) : std::nullopt;
}

std::optional<std::string> BLBUtil::base64ForData_length(const uint8_t* bytes, int32_t length) {
  // Null bytes or a negative length give nothing; a length of 0 gives "".
  if (bytes == nullptr || length < 0) {
    return std::nullopt;
  }
  const std::string plain =
      base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
  constexpr size_t kLineLength = 64;
  std::string lines;
  // For example, 100 bytes make 136 characters, written as 64, "\r\n", 64, "\r\n", 8. There is no
  // break before the first line or after the last.
  for (size_t at = 0; at < plain.size(); at += kLineLength) {
    lines += (at == 0 ? "" : "\r\n") + plain.substr(at, kLineLength);
  }
  return lines;
}

std::optional<std::string> BLBUtil::base64Md5ForData(std::string_view data) { return base64Of(dataMD5(data)); }

std::optional<std::string> BLBUtil::base64Md5ForFilePath(const std::string& path) { return base64Of(fileMD5(path)); }

std::optional<std::string> BLBUtil::base64Md5ForFileURL(const std::string& fileUrl) {
  return base64Md5ForFilePath(pathOfFileUrl(fileUrl));
}

// The text's bytes are hashed as they are, with no conversion.
std::optional<std::string> BLBUtil::sha1WithString(std::string_view text) { return sha1WithData(text); }

std::optional<std::string> BLBUtil::sha1WithData(std::string_view data) {
  std::optional<std::string> digest = digestOfSlices(DigestAlgorithm::kSha1, data);
  return digest ? std::optional<std::string>(hexLower(*digest)) : std::nullopt;
}

std::optional<std::string> BLBUtil::sha1WithDigest(const uint8_t* digest) {
  if (digest == nullptr) {
    return std::nullopt;
  }
  // Exactly 20 bytes are read from digest, so the caller must supply all of them.
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), 20));
}

std::optional<std::string> BLBUtil::sha1WithFilePath(const std::string& path) {
  std::optional<std::string> digest = digestOfFile(DigestAlgorithm::kSha1, path);
  return digest ? std::optional<std::string>(hexLower(*digest)) : std::nullopt;
}

}  // namespace doridoraz
