/*
 * Routes the engine's platform calls through one process-wide set of hooks, held as a shared
 * pointer to an immutable VexoPlatformHooks. install and update swap in a new set under a mutex.
 * Each forwarding call copies the pointer under that lock, then calls the hook with no lock held,
 * and falls back to a fixed default when the hook is empty. Because each call holds its own
 * reference, a hook may install new hooks while it runs without freeing the set it came from.
 */
#include "engine/vexo_platform.h"

#include <memory>
#include <mutex>
#include <utility>

#include "engine/vexo_probe_sockets.h"

namespace doridoraz {

namespace {

constexpr const char* kNoNetworkType = "error";

struct InstalledHooks {
  std::mutex mu;
  // Guarded by mu. Replaced whole, never changed in place, so a caller's copy stays valid while it calls.
  std::shared_ptr<const VexoPlatformHooks> hooks = std::make_shared<VexoPlatformHooks>();
};

InstalledHooks& installedHooks() {
  // Kept for the life of the process: engine threads may log while statics are destroyed.
  static InstalledHooks* installed = new InstalledHooks();
  return *installed;
}

std::shared_ptr<const VexoPlatformHooks> current() {
  InstalledHooks& installed = installedHooks();
  // The lock covers only the pointer copy; callers invoke hooks after it is released, so a hook
  // that calls install or update does not deadlock.
  std::lock_guard<std::mutex> lock(installed.mu);
  return installed.hooks;
}

}  // namespace

void VexoPlatform::install(VexoPlatformHooks hooks) {
  // The new set is built outside the lock, keeping the locked section down to a pointer swap.
  auto replacement = std::make_shared<const VexoPlatformHooks>(std::move(hooks));
  InstalledHooks& installed = installedHooks();
  std::lock_guard<std::mutex> lock(installed.mu);
  installed.hooks = std::move(replacement);
}

// Returns a copy, so changes to the result never reach the installed hooks; update is the way to
// change them.
VexoPlatformHooks VexoPlatform::installed() { return *current(); }

void VexoPlatform::update(const std::function<void(VexoPlatformHooks& hooks)>& change) {
  InstalledHooks& installed = installedHooks();
  std::lock_guard<std::mutex> lock(installed.mu);
  // The installed set is const and may still be in use by a caller, so a copy is edited instead.
  // Holding the lock across copy, change and swap keeps two concurrent updates from losing each
  // other's changes.
  auto replacement = std::make_shared<VexoPlatformHooks>(*installed.hooks);
  change(*replacement);
  installed.hooks = std::move(replacement);
}

void VexoPlatform::dataUseZLibCompressWithDataCpp(const std::string& text, const uint8_t*& bytes, int32_t& length) {
  // Outputs are cleared first, so a missing hook, or one that sets nothing, leaves null and 0
  // rather than the caller's old values.
  bytes = nullptr;
  length = 0;
  // The if-initializer keeps hooks alive for the whole call, even if the hook replaces the
  // installed set.
  if (auto hooks = current(); hooks->dataUseZLibCompressWithDataCpp) {
    hooks->dataUseZLibCompressWithDataCpp(text, bytes, length);
  }
}

int VexoPlatform::VexoSendQeData(const VexoQeRecord& record) {
  if (auto hooks = current(); hooks->VexoSendQeData) {
    return hooks->VexoSendQeData(record);
  }
  return 0;
}

void VexoPlatform::sendVexoAPIQEData(const std::string& uid, const std::string& did, const std::string& cid,
                                     const std::string& prm) {
  if (auto hooks = current(); hooks->sendVexoAPIQEData) {
    hooks->sendVexoAPIQEData(uid, did, cid, prm);
  }
}

void VexoPlatform::sendVexoHuboQEData(const std::string& uid, const std::string& did, const std::string& cid,
                                      bool issd) {
  if (auto hooks = current(); hooks->sendVexoHuboQEData) {
    hooks->sendVexoHuboQEData(uid, did, cid, issd);
  }
}

void VexoPlatform::uploadVexoQLog(std::string title, std::string reason, std::string tag, std::string userId,
                                  std::string deviceId) {
  if (auto hooks = current(); hooks->uploadVexoQLog) {
    hooks->uploadVexoQLog(std::move(title), std::move(reason), std::move(tag), std::move(userId), std::move(deviceId));
  }
}

void VexoPlatform::on_vexo_log_callback(uint32_t level, const std::string& line) {
  if (auto hooks = current(); hooks->on_vexo_log_callback) {
    hooks->on_vexo_log_callback(level, line);
  }
}

std::string VexoPlatform::vexoGetNetworkType() {
  if (auto hooks = current(); hooks->vexoGetNetworkType) {
    return hooks->vexoGetNetworkType();
  }
  return kNoNetworkType;
}

int32_t VexoPlatform::vexoGetNetworkTypeInt() {
  if (auto hooks = current(); hooks->vexoGetNetworkTypeInt) {
    return hooks->vexoGetNetworkTypeInt();
  }
  return 0;
}

int32_t VexoPlatform::vexoGetSignalStrength() {
  if (auto hooks = current(); hooks->vexoGetSignalStrength) {
    return hooks->vexoGetSignalStrength();
  }
  return 0;
}

int32_t VexoPlatform::getVexoCurrentBattery() {
  if (auto hooks = current(); hooks->getVexoCurrentBattery) {
    return hooks->getVexoCurrentBattery();
  }
  return 0;
}

bool VexoPlatform::getCameraAuthorization() {
  if (auto hooks = current(); hooks->getCameraAuthorization) {
    return hooks->getCameraAuthorization();
  }
  return false;
}

bool VexoPlatform::getMicrophoneAuthorization() {
  if (auto hooks = current(); hooks->getMicrophoneAuthorization) {
    return hooks->getMicrophoneAuthorization();
  }
  return false;
}

VexoMediaEngine* VexoPlatform::VexoMediaEngineCreate() {
  if (auto hooks = current(); hooks->VexoMediaEngineCreate) {
    return hooks->VexoMediaEngineCreate();
  }
  return nullptr;
}

Expected<int> VexoPlatform::openProbeTcpConnection(const sockaddr_in& address, int receiveBufferBytes) {
  if (auto hooks = current(); hooks->openProbeTcpConnection) {
    return hooks->openProbeTcpConnection(address, receiveBufferBytes);
  }
  // Without a hook a real socket is opened through engine/vexo_probe_sockets.h, unlike the other
  // calls, whose defaults do nothing.
  return openVexoProbeTcpConnection(address, receiveBufferBytes);
}

Expected<int> VexoPlatform::openProbeUdpSocket(const sockaddr_in& address, int receiveBufferBytes) {
  if (auto hooks = current(); hooks->openProbeUdpSocket) {
    return hooks->openProbeUdpSocket(address, receiveBufferBytes);
  }
  return openVexoProbeUdpSocket(address, receiveBufferBytes);
}

}  // namespace doridoraz
