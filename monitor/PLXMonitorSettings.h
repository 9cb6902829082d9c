#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace doridoraz {

// The settings of monitoring that the host supplies: the open-platform gateway (where it is, the application's key
// and secret, the certificate authorities to trust), the records' cipher and the network check's probe host.
// Unset texts mean: no gateway (every request fails at once), no encryption (records carry an empty "s"), and a
// network check of the interfaces alone. The secret signs requests only: it is never sent, logged, stored or put
// into an error text.
struct PLXMonitorSettings {
  // Scheme, host and optional port of the gateway, such as "https://gw.example.com"; requests go to its
  // "/router/rest". Only "https://" and "http://" are used.
  std::string gatewayBaseUrl;
  // "app_key": 8 decimal digits.
  std::string gatewayAppKey;
  // 32 lower-case hexadecimal characters.
  std::string gatewayAppSecret;
  // A PEM file of the certificate authorities to trust for the gateway; the system's store when absent.
  std::optional<std::string> gatewayCaFile;
  // How long one gateway request may take, from its start to the last byte of the answer.
  Duration gatewayTimeout = std::chrono::seconds(3);

  // The records' AES key: 16 lower-case hexadecimal characters whose bytes are the key (AES-128).
  std::string recordsAesKey;
  // The records' initialisation vector: 16 ASCII digits.
  std::string recordsAesIv;

  // The host name whose reachability gives the network type of records.
  std::string networkProbeHost;

  // The settings in use (the defaults above until set). Any thread.
  static PLXMonitorSettings current();
  // Replaces them; requests and records made afterwards use the new values. Any thread.
  static void set(PLXMonitorSettings settings);
};

}  // namespace doridoraz
