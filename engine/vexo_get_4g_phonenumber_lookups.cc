#include "engine/vexo_get_4g_phonenumber_lookups.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace doridoraz {

VexoGet4gPhoneNumberLookups::VexoGet4gPhoneNumberLookups(VexoGet4gPhoneNumberCallback* callback,
                                                         VexoGet4gPhoneNumber::Timeouts timeouts)
    : callback_(callback), timeouts_(timeouts) {}

VexoGet4gPhoneNumberLookups::~VexoGet4gPhoneNumberLookups() {
  std::vector<std::unique_ptr<VexoGet4gPhoneNumber>> running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running = std::move(lookups_);
  }
  // Cancel them all first, so that they end together; each is joined as it is destroyed.
  for (auto& lookup : running) {
    lookup->cancel();
  }
  running.clear();
}

int32_t VexoGet4gPhoneNumberLookups::start(const VexoGet4GPhoneNumberParams& params) {
  std::vector<std::unique_ptr<VexoGet4gPhoneNumber>> finished;
  auto lookup = std::make_unique<VexoGet4gPhoneNumber>(timeouts_);
  lookup->setCallback(callback_);
  const int32_t result = lookup->get4gPhoneNumber(params);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto done = std::stable_partition(lookups_.begin(), lookups_.end(),
                                      [](const auto& running) { return !running->isFinished(); });
    std::move(done, lookups_.end(), std::back_inserter(finished));
    lookups_.erase(done, lookups_.end());
    lookups_.push_back(std::move(lookup));
  }
  // Released outside the lock: each joins a thread that has done its work.
  finished.clear();
  return result;
}

size_t VexoGet4gPhoneNumberLookups::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lookups_.size();
}

size_t VexoGet4gPhoneNumberLookups::runningCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<size_t>(
      std::count_if(lookups_.begin(), lookups_.end(), [](const auto& lookup) { return !lookup->isFinished(); }));
}

}  // namespace doridoraz
