#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// A cellular number request: where to ask and what to send.
struct VexoGet4GPhoneNumberParams {
  std::string serverAddress;
  int32_t serverPort = 0;
  std::string request;
};

}  // namespace doridoraz
