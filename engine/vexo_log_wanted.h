#pragma once

#include "engine/vexo_log.h"

namespace doridoraz {

// True when an engine log line of level would be written somewhere (at or above the threshold, with a sink on); a
// caller whose argument costs work (a redacted copy of a message) asks first. Any thread.
bool vexoLogWanted(vlog_level level);

}  // namespace doridoraz
