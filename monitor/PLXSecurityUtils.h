#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doridoraz {

// The cipher of the records' secret parts: AES in CBC mode with PKCS#7 padding under the key and initialisation
// vector that the server shares (settings), the ciphertext as one line of standard Base64.
// Class operations only; any thread.
class PLXSecurityUtils {
 public:
  PLXSecurityUtils() = delete;

  // The records' AES key (a setting); empty when unset.
  static std::string getASK();
  // encryptAES_key_iv with the records' initialisation vector; none when that is unset, so that nothing is ever
  // encrypted under a vector the server does not share.
  static std::optional<std::string> encryptAES_key(std::string_view plain, std::string_view key);
  // The Base64 text of the ciphertext of plain's bytes; none when encryption gives nothing.
  static std::optional<std::string> encryptAES_key_iv(std::string_view plain, std::string_view key,
                                                      std::string_view iv);
  // The ciphertext; none when data or key is empty, the key is not 16, 24 or 32 bytes long (AES-128, -192, -256),
  // or the cipher fails. The vector block is 16 spaces overwritten by the first (at most 16) bytes of iv.
  static std::optional<std::string> encryptAESWithData_key_iv(std::string_view data, std::string_view key,
                                                              std::string_view iv);
  // The vector block made from iv as above.
  static std::string ivBlockOf(std::string_view iv);
};

}  // namespace doridoraz
