#pragma once

#include <string>

namespace doridoraz {

// Receives the answer of a cellular number lookup, on the lookup's own thread. Implemented by the engine; not
// deleted through this interface.
class VexoGet4gPhoneNumberCallback {
 public:
  virtual void onGet4gPhoneNumberResult(const std::string& result) = 0;

 protected:
  ~VexoGet4gPhoneNumberCallback() = default;
};

}  // namespace doridoraz
