// The safety net of every fuzz target: a connection, a datagram or a name lookup towards anything outside this
// machine ends the process with a message before it happens, so that a road that escapes a harness's stand-ins
// becomes a crash that the fuzzer reports with its input, never a packet. Linked into every fuzz target and into
// nothing else: its connect, sendto, sendmsg, sendmmsg and getaddrinfo take the place of the C library's for the
// whole process (libraries included) and hand what they allow on to the C library's own.
//
// Allowed: 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104; Unix-domain and netlink sockets; AF_UNSPEC, which only
// dissolves a datagram socket's association; a send without an address, which goes where an allowed connect led or
// fails; a lookup of a numeric address, which the C library answers without asking a server (even "localhost" may
// go to one, where /etc/hosts lacks it).

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ends the process with a message that says what call was about to reach.
[[noreturn]] void stop(const char* call, const char* destination) {
  char message[512];
  const int length = std::snprintf(message, sizeof(message),
                                   "loopback-only network: %s to %s stopped: a fuzz target may reach 127.0.0.0/8 and "
                                   "::1 only (install a stand-in for this road in the harness)\n",
                                   call, destination);
  if (length > 0) {
    (void)!::write(STDERR_FILENO, message, std::min(static_cast<size_t>(length), sizeof(message) - 1));
  }
  std::abort();
}

bool isLoopbackV4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

bool isLoopback(const sockaddr_in& address) { return isLoopbackV4(address.sin_addr); }

bool isLoopback(const sockaddr_in6& address) {
  if (IN6_IS_ADDR_LOOPBACK(&address.sin6_addr)) {
    return true;
  }
  if (!IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
    return false;
  }
  in_addr mapped{};
  std::memcpy(&mapped, &address.sin6_addr.s6_addr[12], sizeof(mapped));
  return isLoopbackV4(mapped);
}

const void* ipOf(const sockaddr_in& address) { return &address.sin_addr; }
const void* ipOf(const sockaddr_in6& address) { return &address.sin6_addr; }
uint16_t portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }
uint16_t portOf(const sockaddr_in6& address) { return ntohs(address.sin6_port); }

// Lets the call go on when address, an Internet address of family held in a Record, is loopback; ends the process
// otherwise. An address too short for its family reaches nothing (the kernel refuses it), so it goes on to fail.
template <typename Record>
void requireLoopback(const char* call, int family, const sockaddr* address, socklen_t length) {
  if (length < sizeof(Record)) {
    return;
  }
  Record record{};
  std::memcpy(&record, address, sizeof(record));
  if (isLoopback(record)) {
    return;
  }
  char text[INET6_ADDRSTRLEN + 16] = {};
  ::inet_ntop(family, ipOf(record), text, sizeof(text));
  const size_t used = std::strlen(text);
  std::snprintf(text + used, sizeof(text) - used, " port %u", portOf(record));
  stop(call, text);
}

// Lets the call go on when address stays on this machine; ends the process otherwise.
void requireLocal(const char* call, const sockaddr* address, socklen_t length) {
  if (address == nullptr || length < sizeof(sa_family_t)) {
    return;
  }
  switch (address->sa_family) {
    case AF_UNIX:
    case AF_NETLINK:
    case AF_UNSPEC:
      return;
    case AF_INET:
      return requireLoopback<sockaddr_in>(call, AF_INET, address, length);
    case AF_INET6:
      return requireLoopback<sockaddr_in6>(call, AF_INET6, address, length);
    default: {
      char text[32];
      std::snprintf(text, sizeof(text), "an address of family %d", address->sa_family);
      stop(call, text);
    }
  }
}

// The C library's own function of name, found once.
template <typename Function>
Function* cLibrary(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    stop(name, "the C library (its own function is missing)");
  }
  return reinterpret_cast<Function*>(found);
}

}  // namespace

// Seen by the libraries too: the build hides symbols unless told otherwise.
extern "C" {

[[gnu::visibility("default")]] int connect(int fd, const sockaddr* address, socklen_t length) {
  static auto* const real = cLibrary<int(int, const sockaddr*, socklen_t)>("connect");
  requireLocal("connect", address, length);
  return real(fd, address, length);
}

[[gnu::visibility("default")]] ssize_t sendto(int fd, const void* bytes, size_t size, int flags,
                                              const sockaddr* address, socklen_t length) {
  static auto* const real = cLibrary<ssize_t(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  requireLocal("sendto", address, length);
  return real(fd, bytes, size, flags, address, length);
}

[[gnu::visibility("default")]] ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static auto* const real = cLibrary<ssize_t(int, const msghdr*, int)>("sendmsg");
  if (message != nullptr) {
    requireLocal("sendmsg", static_cast<const sockaddr*>(message->msg_name), message->msg_namelen);
  }
  return real(fd, message, flags);
}

[[gnu::visibility("default")]] int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
  static auto* const real = cLibrary<int(int, mmsghdr*, unsigned int, int)>("sendmmsg");
  for (unsigned int i = 0; messages != nullptr && i < count; ++i) {
    requireLocal("sendmmsg", static_cast<const sockaddr*>(messages[i].msg_hdr.msg_name),
                 messages[i].msg_hdr.msg_namelen);
  }
  return real(fd, messages, count, flags);
}

[[gnu::visibility("default")]] int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                                               addrinfo** result) {
  static auto* const real = cLibrary<int(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
  in_addr v4{};
  in6_addr v6{};
  if (node != nullptr && ::inet_aton(node, &v4) == 0 && ::inet_pton(AF_INET6, node, &v6) != 1) {
    // The C library asks name servers through calls of its own that the functions above never see.
    stop("a name lookup", node);
  }
  return real(node, service, hints, result);
}

}  // extern "C"
