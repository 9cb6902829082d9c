/*
 * Runs OpenSSL's crypto initialisation once per process, skipping its clean-up at exit.
 */
#include "platform/openssl_init.h"

#include <openssl/crypto.h>

#include <mutex>

namespace doridoraz {

void initOpenSsl() {
  static std::once_flag once;
  std::call_once(once, [] { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace doridoraz
