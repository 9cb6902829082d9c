#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/result.h"

namespace doridoraz {

class VexoMediaEngine;

// An analytics record: text keys (in byte order) to text values, numbers written as decimal text.
using VexoQeRecord = std::map<std::string, std::string>;

// The platform functions the engine calls, as the bridge fills them in. Each member is named after the bridge
// function it reaches. An empty member leaves the engine's harmless default in place (see VexoPlatform).
struct VexoPlatformHooks {
  // Compresses text; bytes and length describe the compressed bytes (owned by the compressor, valid until the
  // same thread compresses again), or null and 0 when compression gave nothing.
  std::function<void(const std::string& text, const uint8_t*& bytes, int32_t& length)> dataUseZLibCompressWithDataCpp;
  // Analytics relay.
  std::function<int(const VexoQeRecord& record)> VexoSendQeData;
  std::function<void(const std::string& uid, const std::string& did, const std::string& cid, const std::string& prm)>
      sendVexoAPIQEData;
  std::function<void(const std::string& uid, const std::string& did, const std::string& cid, bool issd)>
      sendVexoHuboQEData;
  std::function<void(std::string title, std::string reason, std::string tag, std::string userId, std::string deviceId)>
      uploadVexoQLog;
  // The callback sink of the engine log.
  std::function<void(uint32_t level, const std::string& line)> on_vexo_log_callback;
  // Device probes.
  std::function<std::string()> vexoGetNetworkType;
  std::function<int32_t()> vexoGetNetworkTypeInt;
  std::function<int32_t()> vexoGetSignalStrength;
  std::function<int32_t()> getVexoCurrentBattery;
  std::function<bool()> getCameraAuthorization;
  std::function<bool()> getMicrophoneAuthorization;
  // A new media engine object, owned by the caller; null when none can be made.
  std::function<VexoMediaEngine*()> VexoMediaEngineCreate;
  // The sockets of the engine's own probes towards an address the service named: the cellular number lookup's TCP
  // connection and the relay speed test's UDP socket, as engine/vexo_probe_sockets.h opens them. Fuzz targets
  // install stand-ins, so that nothing they run leaves the machine.
  std::function<Expected<int>(const sockaddr_in& address, int receiveBufferBytes)> openProbeTcpConnection;
  std::function<Expected<int>(const sockaddr_in& address, int receiveBufferBytes)> openProbeUdpSocket;
};

// The engine's door to the platform: the engine calls these, and they call the hooks that the bridge installed.
// Without a hook each answers a harmless default: compression fails (null, 0), analytics and log lines go nowhere,
// the network type is "error" (as when nobody can answer), the probes answer 0 or false, no media engine is made,
// and the probe sockets are real ones.
// Any thread. The hooks are called without a lock held, on the caller's thread.
class VexoPlatform {
 public:
  VexoPlatform() = delete;

  // Replaces all hooks (the bridge installs them once, before the engine runs; tests install fakes).
  static void install(VexoPlatformHooks hooks);
  // The hooks now installed.
  static VexoPlatformHooks installed();
  // Changes some hooks and keeps the others, in one step against other installers. change runs under the hooks'
  // lock, so it must only assign hooks (never log or call VexoPlatform).
  static void update(const std::function<void(VexoPlatformHooks& hooks)>& change);

  static void dataUseZLibCompressWithDataCpp(const std::string& text, const uint8_t*& bytes, int32_t& length);
  static int VexoSendQeData(const VexoQeRecord& record);
  static void sendVexoAPIQEData(const std::string& uid, const std::string& did, const std::string& cid,
                                const std::string& prm);
  static void sendVexoHuboQEData(const std::string& uid, const std::string& did, const std::string& cid, bool issd);
  static void uploadVexoQLog(std::string title, std::string reason, std::string tag, std::string userId,
                             std::string deviceId);
  static void on_vexo_log_callback(uint32_t level, const std::string& line);
  static std::string vexoGetNetworkType();
  static int32_t vexoGetNetworkTypeInt();
  static int32_t vexoGetSignalStrength();
  static int32_t getVexoCurrentBattery();
  static bool getCameraAuthorization();
  static bool getMicrophoneAuthorization();
  static VexoMediaEngine* VexoMediaEngineCreate();
  static Expected<int> openProbeTcpConnection(const sockaddr_in& address, int receiveBufferBytes);
  static Expected<int> openProbeUdpSocket(const sockaddr_in& address, int receiveBufferBytes);
};

}  // namespace doridoraz
