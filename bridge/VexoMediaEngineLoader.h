#pragma once

namespace doridoraz {

class VexoMediaEngine;

// Finds the media engine bundle "VexoMediaEngine.framework" in the application folder (then in its "Frameworks"
// folder), loads its module and asks the module's agent for a new media engine object. On Linux the agent class
// "VexoMediaEngineCreator_Agent" and its operation "VexoMediaEngineCreate" are one C entry point of the module,
// "VexoMediaEngineCreator_Agent_VexoMediaEngineCreate", looked up in that module only. No state; any thread.
class VexoMediaEngineLoader {
 public:
  // Loads the bundle, writing the platform log lines of the search and the load. True when it is loaded (also when
  // it was loaded before, which loads nothing again); false when there is no bundle or its module does not load.
  static bool loadVexoMediaEngineFramework();

  // A new media engine object from the bundle's agent, owned by the caller (ended with release()); null when the
  // bundle does not load, the module has no agent entry point or the agent makes no object.
  VexoMediaEngine* VexoMediaEngineCreate();
};

}  // namespace doridoraz
