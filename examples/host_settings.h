#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace doridoraz {

// Where the example host finds the service: the lines the service emulator prints (or writes to its settings
// file), "key=value" each. A plain value.
struct HostSettings {
  std::string brokerHost;
  uint16_t brokerPort = 0;
  // The authority that signed the broker's certificate.
  std::string caFile;
  // GET <tokenUrl>?rtcId=<user> answers the user's token as JSON.
  std::string tokenUrl;
  // Monitoring's gateway, its application key and secret and the records' cipher; empty when there is none.
  std::string gatewayUrl;
  std::string gatewayAppKey;
  std::string gatewayAppSecret;
  std::string recordsAesKey;
  std::string recordsAesIv;
  // How long one gateway request may take; zero for the library's own (3 s).
  std::chrono::milliseconds gatewayTimeout{0};
};

// The longest gateway time-out the settings may ask for: an hour.
inline constexpr uint32_t kMaxGatewayTimeoutMs = 3'600'000;

// Reads settings from text: one "key=value" a line (keys broker_host, broker_port, ca_file, token_url,
// gateway_url, gateway_app_key, gateway_app_secret, records_aes_key, records_aes_iv, gateway_timeout_ms; others, such
// as service_client_id, are skipped), blank lines and the line "ready" skipped. Fails, naming the line, for a line
// without "=", a port that is not a number from 1 to 65535, a gateway time-out that is not a number of milliseconds
// from 1 to kMaxGatewayTimeoutMs, or when broker_host, broker_port, ca_file or token_url is missing or empty. Any
// thread.
Expected<HostSettings> parseHostSettings(std::string_view text);

// The URL that asks the token service for rtcId's token: "<tokenUrl>?rtcId=<rtcId>", every byte of rtcId but
// letters, digits and "-._~" percent-escaped, so that no id adds to the query or ends it.
std::string tokenRequestUrl(const std::string& tokenUrl, std::string_view rtcId);

// Whether rtcId can name a user of the example host: 1 to 64 letters, digits, '_', '-' or '.'.
bool isHostUserId(std::string_view rtcId);

}  // namespace doridoraz
