#pragma once

#include <string>

namespace doridoraz {

// The engine configuration given to initialize; the engine and each of its managers keep a copy.
struct VexoSignalingChannelConfig {
  std::string appkey;       // application key of the service account
  std::string userId;       // the local user's id
  std::string deviceId;     // the local device id
  std::string carriers;     // mobile carrier name
  std::string model;        // device model
  std::string platform;     // platform name ("iOS")
  std::string networkType;  // network type at start; messages ask for it anew
  std::string os;           // operating system name ("iPhone OS")
  std::string osVersion;    // operating system version
  std::string sdkVersion;   // the engine sets its own version before it hands the record to the managers
  std::string serviceName;  // goes into every message; compared with the service name of incoming calls
};

}  // namespace doridoraz
