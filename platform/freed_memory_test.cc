#include "platform/freed_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process_stats.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DORIDORAZ_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DORIDORAZ_SANITIZER_ALLOCATOR 1
#endif

namespace doridoraz {
namespace {

TEST(FreedMemoryTest, WhatAThreadFreedLeavesTheProcess) {
#if defined(DORIDORAZ_SANITIZER_ALLOCATOR) || !defined(__GLIBC__)
  GTEST_SKIP() << "only the C library's own allocator keeps freed memory per thread";
#else
  const auto residentBytes = [] {
    const Expected<uint64_t> bytes = readResidentMemoryBytes();
    return bytes.ok() ? *bytes : 0;
  };
  constexpr size_t kBlockBytes = 16 * 1024;
  constexpr size_t kBlocks = 1024;  // 16 MiB
  uint64_t afterFree = 0;
  uint64_t afterReturn = 0;
  // On a thread of its own, so that the blocks come from a heap of their own, as an engine thread's do.
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[kBlockBytes]);
      std::memset(blocks.back().get(), 1, kBlockBytes);
    }
    // The last block stays, so that the freed ones lie below memory in use, where frees alone never release them.
    for (size_t i = 0; i + 1 < kBlocks; ++i) {
      blocks[i].reset();
    }
    afterFree = residentBytes();
    returnFreedMemoryToSystem();
    afterReturn = residentBytes();
  }).join();
  ASSERT_GT(afterFree, 0u);
  EXPECT_GT(afterFree, afterReturn + kBlocks * kBlockBytes / 2)
      << "resident bytes after the frees " << afterFree << ", after returning them " << afterReturn;
#endif
}

}  // namespace
}  // namespace doridoraz
