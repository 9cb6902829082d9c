// The storage utilities' probes of this machine: the file system, the proxy variables and the network interfaces.
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>

#include "platform/data_root.h"
#include "platform/device_simulation.h"
#include "storage/BLBHostProbes.h"
#include "storage/NSString_BLB.h"

namespace doridoraz {

namespace {

// The host of an "https://host[:port]/..." URL.
std::string hostOfUrl(const std::string& url) {
  std::string rest = url;
  if (size_t scheme = rest.find("://"); scheme != std::string::npos) {
    rest.erase(0, scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    rest.erase(0, at + 1);
  }
  return asciiLowerCased(rest.substr(0, rest.find(':')));
}

// Whether no_proxy (a comma-separated list of host names and domain suffixes, or "*") exempts host.
bool exemptFromProxy(const std::string& host) {
  // The lower-case variable wins when both are set.
  const char* noProxy = std::getenv("no_proxy");
  if (noProxy == nullptr) {
    noProxy = std::getenv("NO_PROXY");
  }
  if (noProxy == nullptr) {
    return false;
  }
  std::string list = asciiLowerCased(noProxy);
  // Entries are trimmed and lose one leading dot, and a match must be whole or end on a label
  // boundary. Example: ".example.com" exempts "example.com" and "bkt.example.com", but not
  // "badexample.com".
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    std::string entry = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.starts_with('.')) {
      entry.erase(0, 1);
    }
    if (entry == "*" || (!entry.empty() && (host == entry || host.ends_with("." + entry)))) {
      return true;
    }
    if (comma == std::string::npos) {
      break;
    }
    at = comma + 1;
  }
  return false;
}

// "[scheme://][user@]host[:port][/]" as host and port.
BLBProxyEntry parseProxy(const std::string& value) {
  std::string rest = value;
  if (size_t scheme = rest.find("://"); scheme != std::string::npos) {
    rest.erase(0, scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    rest.erase(0, at + 1);
  }
  BLBProxyEntry entry;
  std::string host = rest;
  // A ']' after the last colon means that colon is inside a bracketed address. So "[::1]" stays
  // whole, while "[::1]:3128" splits into "[::1]" and 3128.
  if (size_t colon = rest.rfind(':'); colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    host = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1);
    char* end = nullptr;
    long number = std::strtol(port.c_str(), &end, 10);
    if (!port.empty() && end != nullptr && *end == '\0' && number > 0 && number <= 65535) {
      entry.port = number;
    }
  }
  if (!host.empty()) {
    entry.host = host;
  }
  return entry;
}

class SystemHostProbes final : public BLBHostProbes {
 public:
  // Example: with "/data/app/home" missing, "/data/app" is tried next. Any error other than
  // ENOENT, or reaching "/", gives nothing. The result is blocks available to unprivileged users
  // times the fragment size.
  std::optional<int64_t> freeBytesOfHomeFileSystem() override {
    // The home may not exist yet: its nearest existing folder lies on the same file system.
    std::string path = homeDirectory();
    struct statvfs stats {};
    while (::statvfs(path.c_str(), &stats) != 0) {
      const size_t slash = path.find_last_of('/');
      if (errno != ENOENT || slash == std::string::npos || path == "/") {
        return std::nullopt;
      }
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return static_cast<int64_t>(stats.f_bavail) * static_cast<int64_t>(stats.f_frsize);
  }

  // no_proxy is checked before any proxy variable. Only these four names are read, in this order,
  // and an empty value is passed over.
  std::optional<BLBProxyEntry> firstProxyForUrl(const std::string& url) override {
    if (exemptFromProxy(hostOfUrl(url))) {
      return std::nullopt;
    }
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && value[0] != '\0') {
        return parseProxy(value);
      }
    }
    return std::nullopt;
  }

  // The host is not consulted. The answer is whether any interface with an address, other than
  // loopback, is both up and running; the list is freed before returning.
  std::optional<bool> isHostReachableViaWiFiOrCellular(const std::string&) override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      return std::nullopt;
    }
    bool up = false;
    for (const ifaddrs* entry = list; entry != nullptr && !up; entry = entry->ifa_next) {
      up = entry->ifa_addr != nullptr && (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0 &&
           (entry->ifa_flags & IFF_LOOPBACK) == 0;
    }
    ::freeifaddrs(list);
    return up;
  }

  std::optional<std::string> carrierName() override { return DeviceSimulation::shared().carrierName(); }

  // The data root plays the part of the application's home: it holds the Documents and Caches folders.
  std::string homeDirectory() override { return dataRoot(); }

  // A uname failure falls back to "Linux" here and to empty text for the version.
  std::string systemName() override {
    struct utsname names {};
    return ::uname(&names) == 0 ? names.sysname : "Linux";
  }

  std::string systemVersion() override {
    struct utsname names {};
    return ::uname(&names) == 0 ? names.release : "";
  }

  // The first non-empty variable decides. Its codeset and modifier are cut, so "de_DE.UTF-8@euro"
  // gives "de_DE", and empty, "C" or "POSIX" give "en_US_POSIX".
  std::string localeIdentifier() override {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value == nullptr || value[0] == '\0') {
        continue;
      }
      std::string locale = value;
      locale = locale.substr(0, locale.find_first_of(".@"));
      return locale.empty() || locale == "C" || locale == "POSIX" ? "en_US_POSIX" : locale;
    }
    return "en_US_POSIX";
  }
};

}  // namespace

// Every call returns the same shared instance, created on the first call.
std::shared_ptr<BLBHostProbes> systemHostProbes() {
  // Never destroyed: transfers may still probe the host while the process exits.
  static const auto* const probes = new std::shared_ptr<BLBHostProbes>(std::make_shared<SystemHostProbes>());
  return *probes;
}

}  // namespace doridoraz
