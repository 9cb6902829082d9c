#pragma once

namespace doridoraz {

// Connects the engine to the bridge's platform functions: the signaling compressor, the device probes, the
// network type (asked of the engine kit through the manager) and the media engine creator; and, where no other
// hook is installed, the manager's analytics relay and log callback (a hook installed by others, such as a test's,
// is kept as it is). Call once before the engine runs (the manager does, when it is made); calling again changes
// nothing. Any thread.
void installVexoEngineHooks();

}  // namespace doridoraz
