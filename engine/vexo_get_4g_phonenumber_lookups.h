#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/vexo_get_4g_phone_number_params.h"
#include "engine/vexo_get_4g_phonenumber.h"

namespace doridoraz {

class VexoGet4gPhoneNumberCallback;

// The engine's cellular number lookups: one VexoGet4gPhoneNumber per server request, each on its own thread,
// reporting to the engine. Lookups that have finished are released at the next start; destroying the set cancels
// every lookup still running and joins its thread, so the engine is never called back once the set is gone.
// Owned by the engine, which destroys it before anything its callback uses. start may be called from any thread
// but the lookups' own (their callback).
class VexoGet4gPhoneNumberLookups {
 public:
  explicit VexoGet4gPhoneNumberLookups(VexoGet4gPhoneNumberCallback* callback,
                                       VexoGet4gPhoneNumber::Timeouts timeouts = {});
  ~VexoGet4gPhoneNumberLookups();
  VexoGet4gPhoneNumberLookups(const VexoGet4gPhoneNumberLookups&) = delete;
  VexoGet4gPhoneNumberLookups& operator=(const VexoGet4gPhoneNumberLookups&) = delete;

  // Starts a lookup of params and answers its result (0).
  int32_t start(const VexoGet4GPhoneNumberParams& params);
  // Lookups started and not yet released.
  size_t size() const;
  // Lookups whose thread has not yet done its work.
  size_t runningCount() const;

 private:
  VexoGet4gPhoneNumberCallback* const callback_;
  const VexoGet4gPhoneNumber::Timeouts timeouts_;

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<VexoGet4gPhoneNumber>> lookups_;  // Guarded by mu_.
};

}  // namespace doridoraz
