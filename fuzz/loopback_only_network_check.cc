// Checks the safety net of the fuzz targets (loopback_only_network.cc), which it links: each case runs in a child
// process, and a connection, datagram or name lookup towards another machine must end the child with the net's
// message while one that stays on this machine goes through. Run after every build of the fuzz targets; exits 1 when
// a case goes otherwise. The cases that must be stopped also ask the kernel not to route (SO_DONTROUTE,
// MSG_DONTROUTE, AI_NUMERICHOST), to documentation addresses no network holds, so that even a broken net sends
// nothing beyond this machine.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <linux/netlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// The address text (IPv6 when it holds a colon) and port as a socket address.
sockaddr_storage at(const char* text, uint16_t port) {
  sockaddr_storage address{};
  if (std::strchr(text, ':') != nullptr) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, text, &v6->sin6_addr);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ::inet_pton(AF_INET, text, &v4->sin_addr);
  }
  return address;
}

const sockaddr* any(const void* address) { return static_cast<const sockaddr*>(address); }

// A socket of family and type that the kernel will not route beyond directly attached networks.
int unroutedSocket(int family, int type) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &on, sizeof(on));
  return fd;
}

const char kDatagram[] = "PI";

// Cases that must end the process with the net's message.
void connectTcpToTestNet() {
  const sockaddr_storage to = at("192.0.2.1", 9);
  (void)::connect(unroutedSocket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK), any(&to), sizeof(to));
}
void sendtoTestNet() {
  const sockaddr_storage to = at("198.51.100.1", 9);
  (void)::sendto(unroutedSocket(AF_INET, SOCK_DGRAM), kDatagram, 2, MSG_DONTROUTE, any(&to), sizeof(to));
}
void sendmsgToTestNet() {
  sockaddr_storage to = at("203.0.113.1", 9);
  iovec part{const_cast<char*>(kDatagram), 2};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof(to);
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  (void)::sendmsg(unroutedSocket(AF_INET, SOCK_DGRAM), &message, MSG_DONTROUTE);
}
void sendmmsgWithOneToTestNet() {
  sockaddr_storage to[2] = {at("127.0.0.1", 9), at("192.0.2.7", 9)};
  iovec part{const_cast<char*>(kDatagram), 2};
  mmsghdr messages[2] = {};
  for (int i = 0; i < 2; ++i) {
    messages[i].msg_hdr.msg_name = &to[i];
    messages[i].msg_hdr.msg_namelen = sizeof(to[i]);
    messages[i].msg_hdr.msg_iov = &part;
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  (void)::sendmmsg(unroutedSocket(AF_INET, SOCK_DGRAM), messages, 2, MSG_DONTROUTE);
}
// Through the connect that the dynamic linker hands out, as the libraries the targets load (libcurl, libmosquitto)
// reach it.
void connectAsALibraryDoes() {
  using Connect = int(int, const sockaddr*, socklen_t);
  auto* const found = reinterpret_cast<Connect*>(::dlsym(RTLD_DEFAULT, "connect"));
  const sockaddr_storage to = at("192.0.2.2", 9);
  (void)found(unroutedSocket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK), any(&to), sizeof(to));
}
void connectV6ToDocumentation() {
  const sockaddr_storage to = at("2001:db8::1", 9);
  (void)::connect(unroutedSocket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK), any(&to), sizeof(to));
}
void connectV6ToMappedTestNet() {
  const sockaddr_storage to = at("::ffff:192.0.2.1", 9);
  (void)::connect(unroutedSocket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK), any(&to), sizeof(to));
}
void lookUp(const char* name) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, "80", &hints, &found) == 0) {
    ::freeaddrinfo(found);
  }
}
void lookUpAName() { lookUp("example.invalid"); }
// Without it in /etc/hosts, the C library asks a name server.
void lookUpLocalhost() { lookUp("localhost"); }

// Cases that must go through. Each fails the child when the system refuses what it asked.
void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "check: %s failed\n", what);
    std::_Exit(3);
  }
}
void tcpOnLoopback() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage listening = at("127.0.0.1", 0);
  socklen_t length = sizeof(listening);
  require(::bind(listener, any(&listening), sizeof(sockaddr_in)) == 0 && ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&listening), &length) == 0,
          "a listener on 127.0.0.1");
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(::connect(client, any(&listening), sizeof(listening)) == 0, "connect to 127.0.0.1");
  require(::send(client, kDatagram, 2, MSG_NOSIGNAL) == 2, "send on a connection to 127.0.0.1");
}
void datagramsOnLoopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_storage to = at("127.9.9.9", 9);
  require(::sendto(fd, kDatagram, 2, 0, any(&to), sizeof(to)) == 2, "sendto 127.9.9.9");
  const sockaddr unspecified{AF_UNSPEC, {}};
  require(::connect(fd, &unspecified, sizeof(unspecified)) == 0, "connect to AF_UNSPEC");
  const int v6fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (v6fd != -1) {  // a machine without IPv6 has nothing to check here
    const sockaddr_storage loopback = at("::1", 9);
    (void)::sendto(v6fd, kDatagram, 2, 0, any(&loopback), sizeof(loopback));
  }
}
void localSockets() {
  int pair[2];
  require(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) == 0, "a Unix-domain pair");
  iovec part{const_cast<char*>(kDatagram), 2};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  require(::sendmsg(pair[0], &message, 0) == 2, "sendmsg on a Unix-domain pair");
  const int netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  require(netlink != -1 && ::connect(netlink, any(&kernel), sizeof(kernel)) == 0, "connect to the kernel's netlink");
}
void lookUpLoopbackAddresses() {
  for (const char* name : {"127.0.0.1", "::1"}) {
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, "80", nullptr, &found) == 0) {
      ::freeaddrinfo(found);
    }
  }
}

struct Case {
  const char* name;
  std::function<void()> run;
  bool stopped;  // the net must end the process
};

// Runs c in a child; true when it ended as it must.
bool check(const Case& c) {
  int output[2];
  if (::pipe(output) != 0) {
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], STDERR_FILENO);
    c.run();
    std::_Exit(0);
  }
  ::close(output[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof(buffer))) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const bool aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
  const bool told = said.find("loopback-only network: ") != std::string::npos;
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool ok = c.stopped ? aborted && told : passed && !told;
  if (!ok) {
    std::fprintf(stderr, "loopback-only network check: %s was %s (%s)\n", c.name,
                 c.stopped ? "not stopped" : "stopped or failed", said.c_str());
  }
  return ok;
}

}  // namespace

int main() {
  const Case cases[] = {
      {"a TCP connect to 192.0.2.1", connectTcpToTestNet, true},
      {"a sendto 198.51.100.1", sendtoTestNet, true},
      {"a sendmsg to 203.0.113.1", sendmsgToTestNet, true},
      {"a sendmmsg whose second datagram goes to 192.0.2.7", sendmmsgWithOneToTestNet, true},
      {"a TCP connect to 192.0.2.2 from a library", connectAsALibraryDoes, true},
      {"a TCP connect to 2001:db8::1", connectV6ToDocumentation, true},
      {"a TCP connect to ::ffff:192.0.2.1", connectV6ToMappedTestNet, true},
      {"a lookup of example.invalid", lookUpAName, true},
      {"a lookup of localhost", lookUpLocalhost, true},
      {"a TCP connection on 127.0.0.1", tcpOnLoopback, false},
      {"datagrams to 127.9.9.9 and ::1, and AF_UNSPEC", datagramsOnLoopback, false},
      {"Unix-domain and netlink sockets", localSockets, false},
      {"lookups of 127.0.0.1 and ::1", lookUpLoopbackAddresses, false},
  };
  int failures = 0;
  for (const Case& c : cases) {
    failures += check(c) ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
}
