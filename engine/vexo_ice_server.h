#pragma once

#include <string>

namespace doridoraz {

// One ICE server handed to the media engine, copied from a relay server of the join answer.
struct VexoIceServer {
  std::string address;
  std::string username;
  std::string password;
};

}  // namespace doridoraz
