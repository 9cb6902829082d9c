#include "platform/network_status.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/installed_seam.h"
#include "platform/network_interfaces.h"

namespace doridoraz {

namespace {

bool isLoopback(const InterfaceAddress& item) {
  return item.interfaceName == "lo" || item.address.starts_with("127.") || item.address == "::1";
}

bool isModem(const InterfaceAddress& item) {
  return item.interfaceName.starts_with("pdp_ip") || item.interfaceName.starts_with("wwan");
}

// One address lookup, shared by every caller that asks for the same host while it runs.
struct Lookup {
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::mutex mu;
  std::condition_variable done;
  // Guarded by mu.
  bool finished = false;
  bool resolved = false;
};

// The lookups under way, by host. Shared with the lookup threads, which may outlive the status object.
struct LookupTable {
  explicit LookupTable(HostResolver resolver) : resolve(std::move(resolver)) {}
  const HostResolver resolve;
  std::mutex mu;
  // Guarded by mu.
  std::map<std::string, std::shared_ptr<Lookup>> running;
};

void runLookup(const std::string& host, const std::shared_ptr<LookupTable>& table,
               const std::shared_ptr<Lookup>& lookup) {
  const bool resolved = table->resolve(host);
  {
    std::lock_guard<std::mutex> lock(table->mu);
    table->running.erase(host);
  }
  {
    std::lock_guard<std::mutex> lock(lookup->mu);
    lookup->finished = true;
    lookup->resolved = resolved;
  }
  lookup->done.notify_all();
}

class SystemNetworkStatus final : public NetworkStatus {
 public:
  SystemNetworkStatus(Duration lookupBound, HostResolver resolver)
      : lookupBound_(lookupBound), table_(std::make_shared<LookupTable>(std::move(resolver))) {}

  NetworkReachability reachabilityForHost(const std::string& host) const override {
    auto addresses = networkInterfaces()->addresses();
    if (!addresses.ok()) {
      return NetworkReachability::kNotReachable;
    }
    bool anyUp = false;
    bool onlyModems = true;
    for (const InterfaceAddress& item : *addresses) {
      if (item.up && !isLoopback(item)) {
        anyUp = true;
        onlyModems = onlyModems && isModem(item);
      }
    }
    if (!anyUp || (!host.empty() && !resolves(host))) {
      return NetworkReachability::kNotReachable;
    }
    return onlyModems ? NetworkReachability::kViaWWAN : NetworkReachability::kViaWiFi;
  }

  std::optional<std::string> currentRadioAccessTechnology() const override { return std::nullopt; }

 private:
  // Whether host resolves within the bound. The lookup runs on a thread of its own, which ends by itself when the
  // resolver gives up; a caller that finds one running for the host waits for it instead of starting another, and
  // only until the bound counted from the lookup's start, so that a resolver that hangs costs each caller at most
  // one bound and later callers nothing.
  bool resolves(const std::string& host) const {
    std::shared_ptr<Lookup> lookup;
    {
      std::lock_guard<std::mutex> lock(table_->mu);
      std::shared_ptr<Lookup>& running = table_->running[host];
      if (!running) {
        running = std::make_shared<Lookup>();
        std::thread([host, table = table_, started = running] { runLookup(host, table, started); }).detach();
      }
      lookup = running;
    }
    std::unique_lock<std::mutex> lock(lookup->mu);
    lookup->done.wait_until(lock, lookup->started + lookupBound_, [&] { return lookup->finished; });
    return lookup->finished && lookup->resolved;
  }

  const Duration lookupBound_;
  const std::shared_ptr<LookupTable> table_;
};

InstalledSeam<const NetworkStatus>& installedStatus() {
  static auto* const seam =  // kept for the life of the process
      new InstalledSeam<const NetworkStatus>([] { return makeSystemNetworkStatus(); });
  return *seam;
}

}  // namespace

bool systemResolvesHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const bool resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr;
  if (found != nullptr) {
    ::freeaddrinfo(found);
  }
  return resolved;
}

std::unique_ptr<NetworkStatus> makeSystemNetworkStatus(Duration lookupBound, HostResolver resolve) {
  return std::make_unique<SystemNetworkStatus>(lookupBound, std::move(resolve));
}

std::shared_ptr<const NetworkStatus> networkStatus() { return installedStatus().get(); }

void installNetworkStatus(std::shared_ptr<const NetworkStatus> status) { installedStatus().install(std::move(status)); }

}  // namespace doridoraz
