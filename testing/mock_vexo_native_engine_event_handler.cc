#include "testing/mock_vexo_native_engine_event_handler.h"

namespace doridoraz {

// Defined out of line; the header has no bodies, so each test using the mock links this file.
MockVexoNativeEngineEventHandler::MockVexoNativeEngineEventHandler() = default;
MockVexoNativeEngineEventHandler::~MockVexoNativeEngineEventHandler() = default;

}  // namespace doridoraz
