#pragma once

#include "engine/vexo_engine_enums.h"

namespace doridoraz {

// Test control of the stand-in media engine: behaviour that makes the engine's failure paths reachable, and counts
// of the objects made. One per module (the static library and each loaded module have their own), reached through
// VexoMediaEngineStandin_control(); it is an interface of pure virtual operations so that a test can drive a loaded
// module without linking its code. Any thread. Settings stay until changed or reset().
class StandinMediaEngineControl {
 public:
  // The module's entry point answers null instead of a new object.
  virtual void setFailCreate(bool fail) = 0;
  // init() answers -1.
  virtual void setFailInit(bool fail) = 0;
  // createPeerConnection() answers false.
  virtual void setFailCreatePeerConnection(bool fail) = 0;
  // startPeerConnection() reports an empty description, no candidates and result -1.
  virtual void setFailLocalSdp(bool fail) = 0;
  // The statistics period of peer connections started from now on (2000 ms at first).
  virtual void setStatsPeriodMs(int periodMs) = 0;
  // The level the simulated microphone picks up (0 at first); a muted microphone gives 0 whatever this is.
  virtual void setLocalAudioLevel(int level) = 0;
  // Makes every object with a started peer connection report the ICE state (4 failed, 5 disconnected, ...) on its
  // own thread, as if the network had changed. Objects without one ignore it.
  virtual void reportIceState(VEXO_ICE_CONNECTION_STATE state) = 0;

  // Objects made so far, and those not yet released.
  virtual int createdCount() = 0;
  virtual int liveCount() = 0;

  // Back to the first settings; the counts stay.
  virtual void reset() = 0;

 protected:
  ~StandinMediaEngineControl() = default;
};

using VexoMediaEngineStandinControlFunction = StandinMediaEngineControl* (*)();
inline constexpr const char* kVexoMediaEngineStandinControlSymbol = "VexoMediaEngineStandin_control";

}  // namespace doridoraz

// The stand-in module's second export, beside its create entry point: its control, for tests only; lives as long as
// the module. Production code looks up only the create entry point (media_engine_entry.h).
extern "C" doridoraz::StandinMediaEngineControl* VexoMediaEngineStandin_control();
