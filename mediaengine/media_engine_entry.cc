#include "mediaengine/media_engine_entry.h"

#include <exception>

#include "mediaengine/standin_control.h"
#include "mediaengine/standin_media_engine.h"
#include "mediaengine/standin_registry.h"

// The module is built with hidden symbols; these two are its only exports.
extern "C" __attribute__((visibility("default"))) doridoraz::VexoMediaEngine*
VexoMediaEngineCreator_Agent_VexoMediaEngineCreate() {
  if (doridoraz::standinSettings().failCreate) {
    return nullptr;
  }
  try {
    return new doridoraz::StandinMediaEngine();
  } catch (const std::exception&) {
    return nullptr;  // no memory or no thread: the caller sees that no media engine could be made
  }
}

extern "C" __attribute__((visibility("default"))) doridoraz::StandinMediaEngineControl*
VexoMediaEngineStandin_control() {
  return &doridoraz::standinControl();
}
