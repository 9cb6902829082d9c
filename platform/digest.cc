/*
 * Computes digests and HMAC-SHA1 through OpenSSL's EVP calls after initOpenSsl. Digester sets up
 * an EVP_MD_CTX in its constructor and keeps the first failure in state_. update and finish check
 * state_ and finished_ before calling OpenSSL, so once a call has failed or finish has run, every
 * later call returns that stored failure. digest() is one update followed by finish. hmacSha1
 * fetches HMAC on each call and holds both objects in unique_ptrs, so every return path frees
 * them.
 */
#include "platform/digest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "platform/openssl_bytes.h"
#include "platform/openssl_error.h"
#include "platform/openssl_init.h"

namespace doridoraz {

namespace {

// The return after the switch covers a value outside the enum's three cases.
const EVP_MD* messageDigest(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::kMd5:
      return EVP_md5();
    case DigestAlgorithm::kSha1:
      return EVP_sha1();
    case DigestAlgorithm::kSha256:
      return EVP_sha256();
  }
  return nullptr;
}

// One deleter type with two overloads serves both unique_ptrs in hmacSha1.
struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

}  // namespace

// The constructor cannot report failure itself; a failed allocation or init is stored in state_
// and comes back from the first update or finish.
Digester::Digester(DigestAlgorithm algorithm) {
  initOpenSsl();
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ == nullptr) {
    state_ = openSslFailure("EVP_MD_CTX_new");
  } else if (EVP_DigestInit_ex2(ctx_, messageDigest(algorithm), nullptr) != 1) {
    state_ = openSslFailure("EVP_DigestInit_ex2");
  }
}

Digester::~Digester() { EVP_MD_CTX_free(ctx_); }

Result Digester::update(std::string_view data) {
  // Checked before EVP_DigestUpdate so a finished context is never fed more data.
  if (state_.ok() && finished_) {
    state_ = Result::failure(Result::kGeneric, "EVP_DigestUpdate: digest already finished");
  }
  if (state_.ok() && EVP_DigestUpdate(ctx_, opensslBytes(data), data.size()) != 1) {
    state_ = openSslFailure("EVP_DigestUpdate");
  }
  return state_;
}

Expected<std::string> Digester::finish() {
  // A second finish turns state_ into a failure, so every later update also fails.
  if (state_.ok() && finished_) {
    state_ = Result::failure(Result::kGeneric, "EVP_DigestFinal_ex: digest already finished");
  }
  if (!state_.ok()) {
    return state_;
  }
  // Set before the final call, so even a failed EVP_DigestFinal_ex marks the digester as used up.
  finished_ = true;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_, out, &size) != 1) {
    state_ = openSslFailure("EVP_DigestFinal_ex");
    return state_;
  }
  // size is the algorithm's digest length, for example 20 bytes for SHA-1, out of the
  // EVP_MAX_MD_SIZE buffer.
  return std::string(reinterpret_cast<const char*>(out), size);
}

Expected<std::string> digest(DigestAlgorithm algorithm, std::string_view data) {
  Digester digester(algorithm);
  // When update fails, that failure is returned and finish is never called.
  if (Result updated = digester.update(data); !updated.ok()) {
    return updated;
  }
  return digester.finish();
}

Expected<std::string> hmacSha1(std::string_view key, std::string_view data) {
  initOpenSsl();
  std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) {
    return openSslFailure("EVP_MAC_fetch");
  }
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) {
    return openSslFailure("EVP_MAC_CTX_new");
  }
  // A writable array because OSSL_PARAM_construct_utf8_string takes char*; the size of 0 has
  // OpenSSL take the string's length itself.
  char digestName[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                               OSSL_PARAM_construct_end()};
  // An empty key passes a size of 0, which the header allows.
  if (EVP_MAC_init(ctx.get(), opensslBytes(key), key.size(), params) != 1) {
    return openSslFailure("EVP_MAC_init");
  }
  if (EVP_MAC_update(ctx.get(), opensslBytes(data), data.size()) != 1) {
    return openSslFailure("EVP_MAC_update");
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t size = 0;
  // sizeof(out) bounds how much OpenSSL may write into out.
  if (EVP_MAC_final(ctx.get(), out, &size, sizeof(out)) != 1) {
    return openSslFailure("EVP_MAC_final");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace doridoraz
