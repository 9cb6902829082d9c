#pragma once

#include <cstddef>
#include <functional>

namespace doridoraz {

// Test support: counts the allocations made on each thread (by operator new and by malloc under a sanitizer, by
// operator new alone without one), so that a test can show that work copies no tree or list. A program that calls
// allocationsDuring gets the counting: the sanitizer's allocation hook where a sanitizer runs (its runtime owns
// operator new), otherwise a global operator new and delete that count and forward to malloc and free. Any thread.

// The allocations that work made on the calling thread while it ran.
size_t allocationsDuring(const std::function<void()>& work);

}  // namespace doridoraz
