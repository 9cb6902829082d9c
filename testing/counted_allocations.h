#pragma once

#include <cstddef>
#include <functional>

namespace doridoraz {

// Test support: counts the allocations that operator new makes on each thread, so that a test can show that work
// copies no tree or list: a program that calls allocationsDuring links the global operator new and delete that
// count and forward to malloc and free. Any thread.

// The allocations that work made on the calling thread while it ran.
size_t allocationsDuring(const std::function<void()>& work);

}  // namespace doridoraz
