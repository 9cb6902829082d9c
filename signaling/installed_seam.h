#pragma once

#include <atomic>
#include <memory>

namespace doridoraz {

// The process-wide slot of a seam of type T: the implementation that the façade (or a test) installs before first
// use and that the service core reads from any thread. Empty until set. Never destroyed, so that other threads may
// still read it while the process exits.
template <typename T>
std::atomic<std::shared_ptr<T>>& installedSeam() {
  static auto* const slot = new std::atomic<std::shared_ptr<T>>();
  return *slot;
}

}  // namespace doridoraz
