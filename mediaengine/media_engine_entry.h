#pragma once

#include "engine/vexo_media_engine.h"
#include "mediaengine/standin_control.h"

// The C entry points that the media engine module exports. The application finds the module in its bundle
// "VexoMediaEngine.framework" and looks these up by name in that module only.

extern "C" {

// Makes a new media engine object, owned by the caller (who ends it with release()); null when none can be made.
// Its name joins the agent class "VexoMediaEngineCreator_Agent" and its operation "VexoMediaEngineCreate" with "_",
// the way the library names every such operation.
doridoraz::VexoMediaEngine* VexoMediaEngineCreator_Agent_VexoMediaEngineCreate();

// The stand-in's control for tests (see StandinMediaEngineControl); lives as long as the module.
doridoraz::StandinMediaEngineControl* VexoMediaEngineStandin_control();

}  // extern "C"

namespace doridoraz {

inline constexpr const char* kVexoMediaEngineCreateSymbol = "VexoMediaEngineCreator_Agent_VexoMediaEngineCreate";
inline constexpr const char* kVexoMediaEngineStandinControlSymbol = "VexoMediaEngineStandin_control";

using VexoMediaEngineCreateFunction = VexoMediaEngine* (*)();
using VexoMediaEngineStandinControlFunction = StandinMediaEngineControl* (*)();

}  // namespace doridoraz
