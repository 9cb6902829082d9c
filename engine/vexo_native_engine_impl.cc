#include "engine/vexo_native_engine_impl.h"

#include "engine/vexo_log.h"

namespace doridoraz {

namespace {

constexpr const char* kEngineVersion = "2.0.4";

}  // namespace

std::string VexoNativeEngineImpl::getVersion() { return kEngineVersion; }

int32_t VexoNativeEngineImpl::initialize(VexoSignalingChannelConfig& /*config*/) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::initialize: no engine is built into this library");
  return kNotInitialized;
}

int32_t VexoNativeEngineImpl::initMediaEngine() { return kNotInitialized; }

int32_t VexoNativeEngineImpl::registerHandler(VexoNativeEngineEventHandler* /*handler*/) { return kNotInitialized; }

int32_t VexoNativeEngineImpl::unRegisterHandler() { return kNotInitialized; }

void VexoNativeEngineImpl::onRecvSignalingMessage(const std::string& message) {
  vexoLog(kVlogError, "VexoNativeEngineImpl::onRecvSignalingMessage %s", message.c_str());
}

}  // namespace doridoraz
