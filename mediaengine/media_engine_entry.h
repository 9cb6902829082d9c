#pragma once

#include "engine/vexo_media_engine.h"

// The C entry points that the media engine module exports. The application finds the module in its bundle
// "VexoMediaEngine.framework" and looks these up by name in that module only.

extern "C" {

// Makes a new media engine object, owned by the caller (who ends it with release()); null when none can be made.
// Its name joins the agent class "VexoMediaEngineCreator_Agent" and its operation "VexoMediaEngineCreate" with "_",
// the way the library names every such operation.
doridoraz::VexoMediaEngine* VexoMediaEngineCreator_Agent_VexoMediaEngineCreate();

}  // extern "C"

namespace doridoraz {

inline constexpr const char* kVexoMediaEngineCreateSymbol = "VexoMediaEngineCreator_Agent_VexoMediaEngineCreate";

using VexoMediaEngineCreateFunction = VexoMediaEngine* (*)();

}  // namespace doridoraz
