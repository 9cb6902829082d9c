#include "testing/counted_allocations.h"

#include <cstdlib>
#include <new>

namespace doridoraz {

namespace {

// Only the calling thread's: the threads a test runs beside its own allocate as they please.
thread_local size_t threadAllocations = 0;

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

size_t allocationsDuring(const std::function<void()>& work) {
  const size_t before = threadAllocations;
  work();
  return threadAllocations - before;
}

}  // namespace doridoraz

// The replaceable forms that allocate without an alignment of their own, each pair on malloc and free, so that the
// sanitizers see every block freed as it was allocated.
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
