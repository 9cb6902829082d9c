#pragma once

#include <netinet/in.h>

#include <optional>
#include <string_view>

namespace doridoraz {

// Where the engine's own probes may go. The service names the server of a cellular number lookup and the hosts of a
// relay speed test, so a hostile or broken service could aim them at this device itself, at the cloud metadata
// service on the link-local network, or at every host of a network at once. Private networks stay open: an
// operator's gateway may sit there. Stateless; any thread.
//
// Answers why the probes may not reach address ("loopback" for 127.0.0.0/8, "link-local" for 169.254.0.0/16,
// "unspecified" for 0.0.0.0/8, "broadcast" for 255.255.255.255, "multicast" for 224.0.0.0/4), or nothing when they
// may. Loopback is refused unless allowLoopback is set, which tests do to reach servers of their own.
std::optional<std::string_view> vexoProbeAddressRefusal(const in_addr& address, bool allowLoopback);

}  // namespace doridoraz
