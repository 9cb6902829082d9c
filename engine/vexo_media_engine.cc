/*
 * Turns the media engine's log levels 0 to 3 into engine log lines, always passing the text as an
 * argument so that it is never read as a format.
 */
#include "engine/vexo_media_engine.h"

#include <iterator>

#include "engine/vexo_log.h"

namespace doridoraz {

void vexoMediaEngineLogCallback(int level, const char* text) {
  constexpr vlog_level kLevels[] = {kVlogDebug, kVlogInfo, kVlogWarn, kVlogError};
  if (level < 0 || level >= static_cast<int>(std::size(kLevels)) || text == nullptr) {
    return;
  }
  vexoLog(kLevels[level], "%s", text);
}

}  // namespace doridoraz
