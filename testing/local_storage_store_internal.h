#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/digest.h"
#include "platform/result.h"
#include "testing/local_storage_store.h"

// Helpers shared by the files of the local storage store.
namespace doridoraz::storage_internal {

// The failure code of a body whose Content-MD5 differs from what arrived.
inline constexpr int kBadDigest = -400;

// Letters, digits, "-", ".", "_", "~" and "/" as they are, every other byte as "%XX".
std::string percentEncoded(const std::string& text);
// The ETag form of an upper-case hexadecimal digest: in double quotes.
std::string quotedETag(std::string_view md5Hex);
// The CRC-64 of length bytes continuing from crc (0 to start).
uint64_t crc64(uint64_t crc, const char* data, size_t length);
// The whole body; a failure when it breaks off or holds more than limit bytes.
Expected<std::string> readAll(StorageRequestBody& body, size_t limit);
Result writeAll(int fd, const char* data, size_t length);
// Appends the file at from to toFd, feeding its bytes to digester and crc when they are given.
Result copyFileInto(const std::string& from, int toFd, Digester* digester, uint64_t* crc);
// The value of query parameter name; empty when absent.
std::string queryText(const StorageCall& call, const char* name);
// <name>text</name>, with text escaped for XML.
std::string element(const char* name, const std::string& text);
// The request headers an object keeps: user metadata and the standard content headers.
std::map<std::string, std::string> storedHeaders(const StorageCall& call);

}  // namespace doridoraz::storage_internal
