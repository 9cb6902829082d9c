#include "testing/counted_allocations.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DORIDORAZ_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DORIDORAZ_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef DORIDORAZ_SANITIZER_ALLOCATOR
// The sanitizers' runtimes call these hooks on every allocation and release (sanitizer/allocator_interface.h).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, size_t),
                                                         void (*released)(const volatile void*));
#endif

namespace doridoraz {

namespace {

// Only the calling thread's: the threads a test runs beside its own allocate as they please.
thread_local size_t threadAllocations = 0;

#ifdef DORIDORAZ_SANITIZER_ALLOCATOR
void countAllocation(const volatile void*, size_t) { ++threadAllocations; }
void ignoreRelease(const volatile void*) {}

// Installed before main, from the object that allocationsDuring brings into the program.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease);
#endif

}  // namespace

size_t allocationsDuring(const std::function<void()>& work) {
#ifdef DORIDORAZ_SANITIZER_ALLOCATOR
  if (hooksInstalled == 0) {
    std::abort();  // the runtime took no more hooks: nothing would be counted
  }
#endif
  const size_t before = threadAllocations;
  work();
  return threadAllocations - before;
}

#ifndef DORIDORAZ_SANITIZER_ALLOCATOR
namespace {

void* countedAllocation(size_t size) {
  ++threadAllocations;
  // malloc answers a request of 0 bytes with a pointer or null; new must give a pointer.
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void* countedAllocation(size_t size, const std::nothrow_t&) noexcept {
  ++threadAllocations;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace
#endif

}  // namespace doridoraz

#ifndef DORIDORAZ_SANITIZER_ALLOCATOR
// The replaceable forms that allocate without an alignment of their own, each pair on malloc and free.
void* operator new(size_t size) { return doridoraz::countedAllocation(size); }
void* operator new[](size_t size) { return doridoraz::countedAllocation(size); }
void* operator new(size_t size, const std::nothrow_t& tag) noexcept { return doridoraz::countedAllocation(size, tag); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return doridoraz::countedAllocation(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif
