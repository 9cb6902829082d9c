#include "platform/digest.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/aes.h"
#include "platform/curl_http_client.h"
#include "platform/hex.h"
#include "testing/test_deadline.h"

namespace doridoraz {
namespace {

struct DigestCase {
  std::string input;
  const char* hex;
};

std::string hexOf(const Expected<std::string>& digestBytes) {
  EXPECT_TRUE(digestBytes.ok()) << digestBytes.result().message();
  return digestBytes.ok() ? hexLower(*digestBytes) : std::string();
}

TEST(DigestTest, HexHasTwoDigitsPerByteInEitherCase) {
  const std::string bytes("\x00\x01\x7f\x80\xab\xff", 6);
  EXPECT_EQ("", hexLower(""));
  EXPECT_EQ("00017f80abff", hexLower(bytes));
  EXPECT_EQ("00017F80ABFF", hexUpper(bytes));
}

TEST(DigestTest, Md5MatchesTheReferenceSuite) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.hex, hexOf(md5(c.input)));
  }
}

TEST(DigestTest, Sha1MatchesTheReferenceTests) {
  std::string repeated;
  for (int i = 0; i < 10; ++i) {
    repeated += "0123456701234567012345670123456701234567012345670123456701234567";
  }
  const DigestCase cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {repeated, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(c.hex, hexOf(sha1(c.input)));
  }
}

TEST(DigestTest, Sha256MatchesTheStandardExamples) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(c.hex, hexOf(sha256(c.input)));
  }
}

TEST(DigestTest, DigestFedInChunksEqualsTheOneStepDigest) {
  // A million "a" in uneven chunks, as a file read in blocks would feed it.
  Digester digester(DigestAlgorithm::kSha1);
  size_t fed = 0;
  for (size_t chunk = 1; fed < 1000000; chunk = chunk * 3 % 65521 + 1) {
    size_t size = std::min(chunk, 1000000 - fed);
    ASSERT_TRUE(digester.update(std::string(size, 'a')).ok());
    fed += size;
  }
  EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", hexOf(digester.finish()));

  // A finished digester refuses more work instead of giving a wrong digest.
  EXPECT_FALSE(digester.update("more").ok());
  EXPECT_FALSE(digester.finish().ok());
}

TEST(DigestTest, HmacSha1MatchesTheReferenceTestCases) {
  struct HmacCase {
    std::string key;
    std::string data;
    const char* hex;
  };
  std::string key4;
  for (char c = 1; c <= 25; ++c) {
    key4.push_back(c);
  }
  const HmacCase cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      // An empty key and empty data are valid too.
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(c.hex, hexOf(hmacSha1(c.key, c.data)));
  }
}

// The digests of a worker thread in a process that exits; shared with an exit handler, so never destroyed.
struct WorkerDigests {
  std::mutex mu;
  std::condition_variable finishedOne;
  // Guarded by mu.
  int64_t started = 0;
  int64_t finished = 0;
  bool allRight = true;
};

WorkerDigests& workerDigests() {
  static auto* const digests = new WorkerDigests();
  return *digests;
}

// An exit handler that runs after every one registered later, OpenSSL's clean-up included if it has one: returns
// once the worker has finished a digest that it started after the exit began. Ends the process with 1 when a digest
// came out wrong, with 2 when none comes in time.
void awaitWorkerDigestDuringExit() {
  WorkerDigests& digests = workerDigests();
  std::unique_lock<std::mutex> lock(digests.mu);
  const int64_t inFlight = digests.started;
  if (!digests.finishedOne.wait_for(lock, kTestDeadline, [&] { return digests.finished > inFlight; })) {
    ::_exit(2);
  }
  if (!digests.allRight) {
    ::_exit(1);
  }
}

// In a child process: OpenSSL started as startOpenSsl does it, then a worker thread digests without end while the
// process exits.
[[noreturn]] void exitWhileAWorkerDigests(void (*startOpenSsl)()) {
  std::atexit(awaitWorkerDigestDuringExit);
  startOpenSsl();
  std::thread([] {
    WorkerDigests& digests = workerDigests();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(digests.mu);
        ++digests.started;
      }
      const Expected<std::string> digest = md5("abc");
      const bool right = digest.ok() && hexLower(*digest) == "900150983cd24fb0d6963f7d28e17f72";
      {
        std::lock_guard<std::mutex> lock(digests.mu);
        ++digests.finished;
        digests.allRight = digests.allRight && right;
      }
      digests.finishedOne.notify_all();
    }
  }).detach();
  std::exit(0);
}

TEST(DigestExitTest, WorkerThreadDigestsWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct StartCase {
    const char* name;
    void (*startOpenSsl)();
  };
  const StartCase cases[] = {
      {"a digest", [] { (void)md5(""); }},
      {"an HMAC", [] { (void)hmacSha1("key", ""); }},
      {"an AES cipher", [] { (void)aesCbcEncrypt(std::string(16, 'k'), std::string(16, 'v'), ""); }},
      // libcurl starts OpenSSL in its own way when the first HTTP client is made.
      {"the HTTP client", [] { CurlHttpClient client; }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(exitWhileAWorkerDigests(c.startOpenSsl), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace doridoraz
