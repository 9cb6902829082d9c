#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace doridoraz {

// A proxy that the system settings name for a URL; either part may be missing.
struct BLBProxyEntry {
  std::optional<std::string> host;
  std::optional<int64_t> port;
};

// What the storage utilities ask of the device and its settings. The system's probes are the default; tests put
// fakes in their place (BLBUtil::setHostProbes). Any thread.
class BLBHostProbes {
 public:
  virtual ~BLBHostProbes() = default;
  // Free bytes of the file system that holds the application's home; absent when it cannot be read.
  virtual std::optional<int64_t> freeBytesOfHomeFileSystem() = 0;
  // The first proxy the system settings give for url; absent when they give none.
  virtual std::optional<BLBProxyEntry> firstProxyForUrl(const std::string& url) = 0;
  // Whether host is reachable over Wi-Fi or the cellular network; absent when no watcher can be made.
  virtual std::optional<bool> isHostReachableViaWiFiOrCellular(const std::string& host) = 0;
  // The carrier of the device's cellular provider; absent without one.
  virtual std::optional<std::string> carrierName() = 0;
  // The application's home folder.
  virtual std::string homeDirectory() = 0;
  // The operating system's name and version, and the identifier of the current locale ("en_US").
  virtual std::string systemName() = 0;
  virtual std::string systemVersion() = 0;
  virtual std::string localeIdentifier() = 0;
};

// The system's probes: free space by statvfs of the data root (the application's home), the proxy from the
// https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY variables (none for a host that no_proxy names), reachability
// as "a network interface other than loopback is up", the carrier from the device simulation, the system's name
// and version from uname, the locale from LC_ALL, LC_MESSAGES or LANG (without encoding and modifier;
// "en_US_POSIX" for the C locale).
std::shared_ptr<BLBHostProbes> systemHostProbes();

// The address lookup of the HTTP DNS resolver: the cached address of host, or nothing (it then looks the host up
// in the background). Any thread.
class BLBHttpdnsLookup {
 public:
  virtual ~BLBHttpdnsLookup() = default;
  virtual std::optional<std::string> asynGetIpByHost(const std::string& host) = 0;
};

// Turns an IPv4 address literal into the text to put in a URL: on an IPv6-only network a synthesised IPv6 address
// in brackets, otherwise the literal itself; nothing when it cannot. Any thread.
class BLBIpv4AddressAdapter {
 public:
  virtual ~BLBIpv4AddressAdapter() = default;
  virtual std::optional<std::string> handleIpv4Address(const std::string& address) = 0;
};

}  // namespace doridoraz
