// tiny-host: the smallest host application, using only the installed public headers.
//
//   tiny-host --user <id> --settings-file <path> --token-file <path>
//
// The settings file holds the service emulator's "key=value" lines (ca_file, gateway_url, ...); the token file
// holds the user's token as the token service answers it (JSON). The host signs the user in, prints
// "onServiceAvailable" once the service is available, ends the service and exits 0. Exit code 1: the service was
// not available within 30 s, or a file could not be read; 2: wrong arguments.
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <doridoraz/doridoraz.h>

namespace {

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return in.good() || in.eof();
}

// The "key=value" lines of the settings file.
std::map<std::string, std::string> parseSettings(const std::string& text) {
  std::map<std::string, std::string> settings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return settings;
}

int usage() {
  std::fprintf(stderr, "usage: tiny-host --user <id> --settings-file <path> --token-file <path>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    arguments[argv[i]] = argv[i + 1];
  }
  const std::string user = arguments["--user"];
  std::string settingsText;
  std::string tokenText;
  if (argc != 7 || user.empty()) {
    return usage();
  }
  if (!readFile(arguments["--settings-file"], settingsText) || !readFile(arguments["--token-file"], tokenText)) {
    std::fprintf(stderr, "tiny-host: cannot read the settings or the token\n");
    return 1;
  }
  Json::Value token;
  std::istringstream tokenStream(tokenText);
  Json::CharReaderBuilder reader;
  std::string error;
  if (!Json::parseFromStream(reader, tokenStream, &token, &error) || !token.isObject()) {
    std::fprintf(stderr, "tiny-host: the token is not a JSON object: %s\n", error.c_str());
    return 1;
  }
  auto settings = parseSettings(settingsText);

  // Settings go in before the façade is first used.
  doridoraz::DoridoRAZSettings librarySettings;
  librarySettings.service.brokerCaFile = settings["ca_file"];
  librarySettings.monitoring.gatewayBaseUrl = settings["gateway_url"];
  librarySettings.monitoring.gatewayAppKey = settings["gateway_app_key"];
  librarySettings.monitoring.gatewayAppSecret = settings["gateway_app_secret"];
  librarySettings.monitoring.recordsAesKey = settings["records_aes_key"];
  librarySettings.monitoring.recordsAesIv = settings["records_aes_iv"];
  doridoraz::DoridoRAZ::setSettings(std::move(librarySettings));

  // The library asks the host for the user's token; this host has it already.
  auto tokenDelegate = std::make_shared<doridoraz::NVTokenDelegate>();
  tokenDelegate->updateToken = [token](const doridoraz::NVTokenDelegate::Completion& done) {
    done(std::make_shared<doridoraz::NVToken>(token));
  };
  doridoraz::NVToken::shareInstance().setDelegate(tokenDelegate);

  // Callbacks arrive on the library's main queue; the program's thread waits for them.
  std::promise<void> available;
  std::once_flag availableOnce;
  auto serviceDelegate = std::make_shared<doridoraz::DoridoRAZServiceDelegate>();
  serviceDelegate->onServiceAvailable = [&available, &availableOnce] {
    std::call_once(availableOnce, [&available] {
      std::printf("onServiceAvailable\n");
      std::fflush(stdout);
      available.set_value();
    });
  };
  serviceDelegate->onServiceUnavailableWithErrorCode_errorMsg = [](int64_t code, const std::string& message) {
    std::printf("onServiceUnavailable %lld %s\n", static_cast<long long>(code), message.c_str());
    std::fflush(stdout);
  };

  doridoraz::DoridoRAZ& service = doridoraz::DoridoRAZ::shareInstance();
  service.setDelegate(serviceDelegate);
  service.initWithRtcId(user);
  const bool signedIn = available.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!signedIn) {
    std::fprintf(stderr, "tiny-host: the service was not available within 30 s\n");
  }

  service.destroy();
  // The library's threads live for the process: end it without running the destructors of statics they may use.
  std::fflush(stdout);
  std::_Exit(signedIn ? 0 : 1);
}
