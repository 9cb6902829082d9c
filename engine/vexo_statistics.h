#pragma once

#include <cstdint>
#include <string>

namespace doridoraz {

// The media engine's raw statistics of one interval, reported together with VexoStats. Fields are named after
// the analytics keys that report them; the media engine defines their meaning. The engine itself reads vfri
// (input video frame rate), acslr (audio sent loss rate) and basb (actual send bitrate).
struct VexoStatistics {
  // Video.
  uint32_t vcslr = 0, vcrlr = 0, caFps = 0, preFps = 0;
  uint32_t vfri = 0, vfro = 0, vfrd = 0, vfrs = 0, vfrr = 0, width = 0, hight = 0;
  int32_t iqp = 0;
  uint32_t vaem = 0, vdm = 0, vmdm = 0, veup = 0, vjbm = 0, vrtt = 0, vnr = 0, vns = 0;
  // Audio.
  uint32_t acslr = 0, acrlr = 0, artt = 0, acsbr = 0, acrbr = 0, albp = 0, alap = 0, alou = 0, amwt = 0;
  // The connection in use.
  std::string clca;
  uint32_t clcp = 0;
  std::string clnt, cltt, crca;
  uint32_t crcp = 0, ccsb = 0, ccrb = 0;
  // Bitrates.
  uint32_t baeb = 0, barb = 0, basb = 0, brb = 0, bteb = 0, btb = 0;
};

}  // namespace doridoraz
