#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// One ICE candidate.
struct VexoCandidateInfo {
  std::string id;         // the media stream id
  int32_t label = 0;      // the media line index
  std::string candidate;  // the candidate line
};

}  // namespace doridoraz
