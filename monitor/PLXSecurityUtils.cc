/*
 * Encrypts record secrets with AES-CBC and PKCS#7 padding, under the key and vector from the
 * monitor settings, and returns them as Base64 text.
 */
#include "monitor/PLXSecurityUtils.h"

#include <algorithm>

#include "monitor/PLXMonitorSettings.h"
#include "platform/aes.h"
#include "platform/base64.h"

namespace doridoraz {

std::string PLXSecurityUtils::getASK() { return PLXMonitorSettings::current().recordsAesKey; }

std::optional<std::string> PLXSecurityUtils::encryptAES_key(std::string_view plain, std::string_view key) {
  const std::string iv = PLXMonitorSettings::current().recordsAesIv;
  // An unset vector is refused rather than encrypting under a block of 16 spaces.
  if (iv.empty()) {
    return std::nullopt;
  }
  return encryptAES_key_iv(plain, key, iv);
}

std::optional<std::string> PLXSecurityUtils::encryptAES_key_iv(std::string_view plain, std::string_view key,
                                                               std::string_view iv) {
  std::optional<std::string> cipher = encryptAESWithData_key_iv(plain, key, iv);
  // An empty ciphertext counts as failure, so no empty Base64 text is ever returned.
  if (!cipher || cipher->empty()) {
    return std::nullopt;
  }
  return base64Encode(*cipher);
}

std::optional<std::string> PLXSecurityUtils::encryptAESWithData_key_iv(std::string_view data, std::string_view key,
                                                                       std::string_view iv) {
  if (data.empty() || (key.size() != 16 && key.size() != 24 && key.size() != 32)) {
    return std::nullopt;
  }
  auto cipher = aesCbcEncrypt(key, ivBlockOf(iv), data, AesPadding::kPkcs7);
  if (!cipher.ok()) {
    return std::nullopt;
  }
  return std::move(cipher).value();
}

std::string PLXSecurityUtils::ivBlockOf(std::string_view iv) {
  // Starts from 16 spaces and overwrites the front: "1234" gives "1234" followed by twelve spaces,
  // and a 20-byte vector keeps only its first 16 bytes.
  std::string block(kAesBlockSize, ' ');
  std::copy_n(iv.begin(), std::min(iv.size(), kAesBlockSize), block.begin());
  return block;
}

}  // namespace doridoraz
