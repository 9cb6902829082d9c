#pragma once

namespace doridoraz {

// Connects the engine to the bridge's platform functions: the signaling compressor and the device probes.
// Call once before the engine runs (the manager does, when it is made); calling again changes nothing.
// Keeps the hooks installed by others (the analytics relay, the log callback) as they are. Any thread.
void installVexoEngineHooks();

}  // namespace doridoraz
