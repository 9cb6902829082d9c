#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace doridoraz {

// A process-wide seam: the implementation that the host or a test installed, else a default made on first use (and
// made again after an install of null). Any thread, guarded by mu_. Keep one for the life of the process (a static
// made with new), so that threads still running at exit find it.
template <typename T>
class InstalledSeam {
 public:
  explicit InstalledSeam(std::function<std::shared_ptr<T>()> makeDefault) : makeDefault_(std::move(makeDefault)) {}
  InstalledSeam(const InstalledSeam&) = delete;
  InstalledSeam& operator=(const InstalledSeam&) = delete;

  std::shared_ptr<T> get() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!installed_) {
      installed_ = makeDefault_();
    }
    return installed_;
  }
  // Puts seam in place (null puts the default back).
  void install(std::shared_ptr<T> seam) {
    std::lock_guard<std::mutex> lock(mu_);
    installed_ = std::move(seam);
  }

 private:
  const std::function<std::shared_ptr<T>()> makeDefault_;
  std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<T> installed_;
};

}  // namespace doridoraz
