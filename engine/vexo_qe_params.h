#pragma once

#include <cstdint>

#include "engine/vexo_statistics.h"

namespace doridoraz {

// The input of the periodic "perf" analytics record: the media engine's statistics of one interval, copied field
// for field, followed by what the engine adds from its own state. A value.
struct VexoQeParams : VexoStatistics {
  bool face = false;        // face beautification is on and not disabled by the server
  bool backCamera = false;  // the back camera is in use
  bool mirror = false;      // the front camera image is mirrored
  bool lamt = false;        // the local audio is muted
  bool enss = false;        // the latest join answer asked for the signal strength
  uint16_t pvms = 0;        // low 16 bits of the milliseconds the latest external frame took to be handed over
};

}  // namespace doridoraz
