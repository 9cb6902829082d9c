#pragma once

#include "mediaengine/standin_control.h"

namespace doridoraz {

class StandinMediaEngine;

// The behaviour that the test control sets, as the stand-in reads it.
struct StandinSettings {
  bool failCreate = false;
  bool failInit = false;
  bool failCreatePeerConnection = false;
  bool failLocalSdp = false;
  int statsPeriodMs = 2000;
  int localAudioLevel = 0;
};

// The module's one control. Lives as long as the module; any thread.
StandinMediaEngineControl& standinControl();

// A copy of the current settings.
StandinSettings standinSettings();

// Every stand-in object registers when it is made and unregisters before it stops its thread, so that the control
// can reach the live ones.
void registerStandin(StandinMediaEngine* engine);
void unregisterStandin(StandinMediaEngine* engine);

}  // namespace doridoraz
