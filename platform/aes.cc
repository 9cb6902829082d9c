/*
 * Encrypts and decrypts with AES in CBC mode through OpenSSL's EVP cipher interface. Both public
 * functions hand runCbc a direction flag. runCbc first checks every length with checkInput, then
 * builds a cipher context for the cipher the key length selects, sets the padding, runs one update
 * and one final step into a buffer one block larger than the input, and trims that buffer to what
 * was written. cbcCipherForKey both validates the key and selects the cipher, so the two always
 * agree on which key sizes are accepted.
 */
#include "platform/aes.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/openssl_bytes.h"
#include "platform/openssl_error.h"
#include "platform/openssl_init.h"

namespace doridoraz {

namespace {

// Lets unique_ptr free the context on each early return in runCbc.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Returns null for any other length; checkInput rejects that case, so runCbc never passes null to
// OpenSSL.
const EVP_CIPHER* cbcCipherForKey(size_t keySize) {
  switch (keySize) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

// The order of the checks decides which message is returned: key, then vector, then size, then
// whole blocks. A 17-byte key with a 4-byte vector reports only the key.
Result checkInput(std::string_view key, std::string_view iv, std::string_view input, bool encrypt, AesPadding padding) {
  if (cbcCipherForKey(key.size()) == nullptr) {
    return Result::failure(Result::kGeneric, "AES key must be 16, 24 or 32 bytes, not " + std::to_string(key.size()));
  }
  if (iv.size() != kAesBlockSize) {
    return Result::failure(Result::kGeneric,
                           "AES-CBC initialisation vector must be 16 bytes, not " + std::to_string(iv.size()));
  }
  // EVP counts in int; leave room for the padding block.
  if (input.size() > static_cast<size_t>(INT_MAX) - kAesBlockSize) {
    return Result::failure(Result::kGeneric, "AES-CBC input too large");
  }
  // Padded encryption accepts any length. Decryption needs whole blocks with or without padding:
  // encrypting 15 bytes with kPkcs7 passes this check, while the same 15 bytes with kNone, or as
  // ciphertext, fail it.
  bool wholeBlocksRequired = !encrypt || padding == AesPadding::kNone;
  if (wholeBlocksRequired && input.size() % kAesBlockSize != 0) {
    return Result::failure(Result::kGeneric, "AES-CBC input is not a whole number of 16-byte blocks");
  }
  // Without padding, empty ciphertext decrypts to an empty string. With padding there is no final
  // block whose padding could be checked.
  if (!encrypt && padding == AesPadding::kPkcs7 && input.empty()) {
    return Result::failure(Result::kGeneric, "AES-CBC ciphertext is empty: no padding block");
  }
  return Result::success();
}

Expected<std::string> runCbc(std::string_view key, std::string_view iv, std::string_view input, bool encrypt,
                             AesPadding padding) {
  if (Result checked = checkInput(key, iv, input, encrypt, padding); !checked.ok()) {
    return checked;
  }
  initOpenSsl();
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    return openSslFailure("EVP_CIPHER_CTX_new");
  }
  // checkInput has already accepted the key length, so the cipher pointer is not null here. The
  // flag value 1 selects encryption and 0 selects decryption.
  if (EVP_CipherInit_ex2(ctx.get(), cbcCipherForKey(key.size()), opensslBytes(key), opensslBytes(iv), encrypt ? 1 : 0, nullptr) !=
      1) {
    return openSslFailure("EVP_CipherInit_ex2");
  }
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), padding == AesPadding::kPkcs7 ? 1 : 0) != 1) {
    return openSslFailure("EVP_CIPHER_CTX_set_padding");
  }
  // The extra block holds the padding that encryption adds. A 64-byte input gets an 80-byte
  // buffer, which padded encryption fills exactly.
  std::string output(input.size() + kAesBlockSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  // The int cast fits because checkInput bounded the size. Empty input skips the update, and the
  // final step still emits a padding block when encrypting.
  if (!input.empty() &&
      EVP_CipherUpdate(ctx.get(), out, &written, opensslBytes(input), static_cast<int>(input.size())) != 1) {
    return openSslFailure("EVP_CipherUpdate");
  }
  int finalWritten = 0;
  // The final step writes after the update's bytes. On padded decryption, this is where the
  // padding is checked and removed.
  if (EVP_CipherFinal_ex(ctx.get(), out + written, &finalWritten) != 1) {
    if (!encrypt && padding == AesPadding::kPkcs7) {
      // A wrong key ends the same way: say what was found, not why.
      ERR_clear_error();
      return Result::failure(Result::kGeneric, "AES-CBC decryption: bad padding");
    }
    return openSslFailure("EVP_CipherFinal_ex");
  }
  // Trims the buffer to the bytes actually produced. Padded encryption of 64 bytes gives 64 + 16 =
  // 80 bytes.
  output.resize(static_cast<size_t>(written) + static_cast<size_t>(finalWritten));
  return output;
}

}  // namespace

// With kNone, decryption removes no padding, and the last bytes come back as they are.
Expected<std::string> aesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain,
                                    AesPadding padding) {
  return runCbc(key, iv, plain, true, padding);
}

Expected<std::string> aesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher,
                                    AesPadding padding) {
  return runCbc(key, iv, cipher, false, padding);
}

}  // namespace doridoraz
