// Signaling messages received by the native engine, one after another, through the signaling channel manager into
// the channel, call and media message managers (and, once joined, the stand-in media engine).
// Input: one byte of setup (bit 0: make the media engine and join a channel first), the channel id to join, then
// the received messages; the parts are separated by NUL bytes, which JSON text never holds.
// Each input runs against a fresh engine, so that a failure reproduces from its input alone. The engine's own probes
// (the number lookup, the speed tests) run on stand-in sockets, whatever addresses the input names.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vexo_log.h"
#include "engine/vexo_native_engine_impl.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_config.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/probe_standins.h"
#include "mediaengine/media_engine_entry.h"
#include "testing/engine/quiet_engine_events.h"

namespace doridoraz {
namespace {

// Hands outgoing text on uncompressed: what is sent does not matter here, only that sending works.
void passTextThrough(const std::string& text, const uint8_t*& bytes, int32_t& length) {
  thread_local std::string copy;
  copy = text;
  bytes = reinterpret_cast<const uint8_t*>(copy.data());
  length = static_cast<int32_t>(copy.size());
}

void setUpOnce() {
  static const bool done = [] {
    VexoSetConsoleLogSwitch(false);
    VexoPlatformHooks hooks;
    hooks.dataUseZLibCompressWithDataCpp = passTextThrough;
    hooks.vexoGetNetworkType = [] { return std::string("WIFI"); };
    hooks.VexoMediaEngineCreate = [] { return VexoMediaEngineCreator_Agent_VexoMediaEngineCreate(); };
    VexoPlatform::install(std::move(hooks));
    ProbeStandins::install();
    return true;
  }();
  (void)done;
}

VexoSignalingChannelConfig engineConfig() {
  VexoSignalingChannelConfig config;
  config.appkey = "key-1";
  config.userId = "alice";
  config.deviceId = "dev-1";
  config.carriers = "carrier-1";
  config.model = "Model12,1";
  config.platform = "iOS";
  config.networkType = "WIFI";
  config.os = "iPhone OS";
  config.osVersion = "16.4";
  config.serviceName = "norvel";
  return config;
}

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  setUpOnce();
  FuzzInput input(data, size);
  const uint8_t setup = input.takeByte();
  const std::string channelId(input.takeUntil(std::string_view("\0", 1)));

  QuietEngineEvents events;
  VexoNativeEngineOptions options;
  options.pingReceiveWait = std::chrono::milliseconds(1);
  auto engine = std::make_unique<VexoNativeEngineImpl>(std::move(options));
  (void)engine->registerHandler(&events);
  VexoSignalingChannelConfig config = engineConfig();
  (void)engine->initialize(config);
  if ((setup & 1) != 0 && engine->initMediaEngine() == 0) {
    (void)engine->joinChannel(channelId);
  }
  for (std::string_view message : splitFuzzText(input.rest(), std::string_view("\0", 1))) {
    engine->onRecvSignalingMessage(std::string(message));
  }
  engine.reset();
  ProbeStandins::closeServerEnds();
  return 0;
}
