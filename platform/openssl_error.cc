/*
 * Turns OpenSSL's newest queued error into a generic failure Result and empties the thread's error
 * queue.
 */
#include "platform/openssl_error.h"

#include <openssl/err.h>

#include <string>

namespace doridoraz {

Result openSslFailure(const char* call) {
  unsigned long code = ERR_peek_last_error();
  std::string message = std::string(call) + (code == 0 ? " failed" : ": ");
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    message += text;
  }
  // Cleared whether or not a code was found.
  ERR_clear_error();
  return Result::failure(Result::kGeneric, std::move(message));
}

}  // namespace doridoraz
