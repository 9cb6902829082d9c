#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// AES in CBC mode over OpenSSL's EVP interfaces. The key's length selects the cipher: 16 bytes AES-128, 24 bytes
// AES-192, 32 bytes AES-256; the initialisation vector is one 16-byte block. A key or vector of another length, input
// that is not whole blocks where it must be, and a wrong padding on decryption are failures with a text that says
// which. Any thread.

enum class AesPadding {
  kPkcs7,  // encryption always adds 1 to 16 bytes; decryption checks and strips them
  kNone,   // input must be whole 16-byte blocks
};

inline constexpr size_t kAesBlockSize = 16;

Expected<std::string> aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain,
                                    AesPadding padding = AesPadding::kPkcs7);
Expected<std::string> aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher,
                                    AesPadding padding = AesPadding::kPkcs7);

}  // namespace doridoraz
