/*
 * Holds at most one lookup, made fresh for each request with the set's callback, time-outs and
 * loopback setting, behind one mutex. start checks for a running lookup, swaps in the new one and
 * starts it, all under the lock, so two callers can never both start one. Lookups leave the lock
 * before they are destroyed, in start and in the destructor alike.
 */
#include "engine/vexo_get_4g_phonenumber_lookups.h"

#include <utility>

#include "engine/vexo_log.h"

namespace doridoraz {

VexoGet4gPhoneNumberLookups::VexoGet4gPhoneNumberLookups(VexoGet4gPhoneNumberCallback* callback,
                                                         VexoGet4gPhoneNumber::Timeouts timeouts, bool allowLoopback)
    : callback_(callback), timeouts_(timeouts), allowLoopback_(allowLoopback) {}

VexoGet4gPhoneNumberLookups::~VexoGet4gPhoneNumberLookups() {
  std::unique_ptr<VexoGet4gPhoneNumber> running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken out under the lock and destroyed outside it: its join may wait for the thread to
    // notice the cancel, and it must not hold up isRunning meanwhile.
    running = std::move(lookup_);
  }
  // Its destructor cancels it and joins its thread.
  running.reset();
}

int32_t VexoGet4gPhoneNumberLookups::start(const VexoGet4GPhoneNumberParams& params) {
  std::unique_ptr<VexoGet4gPhoneNumber> finished;
  int32_t result = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A lookup that ended without a thread, or whose thread has done its work, counts as finished,
    // so it is replaced rather than blocking the request.
    if (lookup_ && !lookup_->isFinished()) {
      vexoLog(kVlogWarn, "VexoGet4gPhoneNumberLookups::start a lookup is running, request for %s:%d dropped",
              params.serverAddress.c_str(), params.serverPort);
      return -1;
    }
    finished = std::move(lookup_);
    lookup_ = std::make_unique<VexoGet4gPhoneNumber>(timeouts_, allowLoopback_);
    lookup_->setCallback(callback_);
    result = lookup_->get4gPhoneNumber(params);
  }
  // Released outside the lock: it joins a thread that has done its work.
  finished.reset();
  return result;
}

bool VexoGet4gPhoneNumberLookups::isRunning() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lookup_ && !lookup_->isFinished();
}

}  // namespace doridoraz
