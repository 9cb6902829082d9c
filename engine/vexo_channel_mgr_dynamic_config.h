#pragma once

#include <json/value.h>

#include "engine/vexo_channel_config.h"
#include "engine/vexo_media_settings.h"

namespace doridoraz {

// How the channel manager reads the server's dynamic media settings (the object "dynamicConfig" of a join answer
// or of "updateConfig") into a VexoChannelConfig. Every setting is read as text, whatever its JSON type; a
// setting is given when that text is not empty, and a setting that is not given keeps the record's value.
// Numbers are taken from the start of the text as C's atoi and atof take them (0 when the text holds none), but
// a value beyond the field's range is clamped instead of overflowing. Any thread; no state.

// Reads every setting the record holds, "minBitrate" and "maxBitrate" before "startBitrate"; a missing
// "startBitrate" takes the maximum just read. Other members of dynamicConfig are ignored, and so is a
// dynamicConfig that is not an object.
void readVexoDynamicConfig(const Json::Value& dynamicConfig, VexoChannelConfig& config);

// Reads only the three bitrates, as readVexoDynamicConfig reads them.
void readVexoBitrates(const Json::Value& dynamicConfig, VexoMediaSettings& media);

}  // namespace doridoraz
