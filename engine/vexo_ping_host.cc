#include "engine/vexo_ping_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "engine/engine_clock.h"
#include "engine/socket_wait.h"
#include "engine/vexo_log.h"
#include "engine/vexo_ping_datagram.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_probe_address.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

constexpr int kReplyBufferBytes = 51200;
constexpr size_t kReadBytes = 4096;
// After every fifth answer of one receive pass the pass pauses briefly, so a burst of answers does not starve the
// worker's other checks.
constexpr int kAnswersPerBurst = 5;
constexpr std::chrono::milliseconds kBurstPause{5};

// The destination of a host: its ip as a dotted IPv4 address and its port as a decimal number from 1 to 65535.
std::optional<sockaddr_in> destinationOf(const VexoTestSpeedResultItem& host) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_aton(host.ip.c_str(), &address.sin_addr) == 0) {
    return std::nullopt;
  }
  unsigned port = 0;
  const char* begin = host.port.data();
  const char* end = begin + host.port.size();
  const auto [next, error] = std::from_chars(begin, end, port);
  if (host.port.empty() || error != std::errc() || next != end || port == 0 || port > 65535) {
    return std::nullopt;
  }
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A non-blocking UDP socket connected to the host, closed when the object goes.
class ProbeSocket {
 public:
  ProbeSocket() = default;
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  ~ProbeSocket() {
    if (fd_ != -1) {
      ::close(fd_);  // not retried on EINTR: on Linux the descriptor is gone either way
    }
  }

  // Opens the socket; false, with the failure logged, when it cannot be made.
  bool open(const sockaddr_in& destination) {
    // A smaller buffer only means more answers may be lost to a burst, which the loss figure shows.
    const Expected<int> opened = VexoPlatform::openProbeUdpSocket(destination, kReplyBufferBytes);
    if (!opened.ok()) {
      vexoLog(kVlogInfo, "open socket failed: %s", opened.result().message().c_str());
      return false;
    }
    fd_ = *opened;
    return true;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The counters and figures of the host being measured, and its socket.
class HostProbe {
 public:
  HostProbe(const VexoTestSpeedResultItem& host, sockaddr_in destination, const VexoPingHostRun& run)
      : host_(host), destination_(destination), run_(run), processId_(static_cast<uint32_t>(::getpid())) {}

  bool open() { return socket_.open(destination_); }

  void sendOne() {
    const auto sequence = static_cast<uint16_t>(nextSequence_ & 0xffff);
    const VexoPingDatagram datagram = encodeVexoPingDatagram(sequence, processId_, processClock().nowMs());
    const uint64_t sentAtMs = ATimeMillis();
    ssize_t sent = -1;
    do {
      sent = ::send(socket_.fd(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      return;  // a datagram that could not be sent counts nowhere
    }
    pending_[sequence] = sentAtMs;
    ++sent_;
    nextSequence_ += 2;
  }

  bool hasPending() const { return !pending_.empty(); }

  // Waits briefly for answers, then reads every answer that is there.
  void receivePass() {
    const auto ready = waitForSocket(socket_.fd(), POLLIN, run_.receiveWait);
    if (!ready.ok()) {
      vexoLog(kVlogInfo, "recv_packet: select error :%d, m_nSocketfd:%d\n", ready.result().code(), socket_.fd());
      return;
    }
    if (*ready != SocketWait::kReady) {
      return;
    }
    int acceptedInPass = 0;
    std::array<uint8_t, kReadBytes> buffer{};
    while (!run_.quitRequested()) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      const ssize_t length =
          ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (length < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;  // nothing left to read (EAGAIN), or the socket failed: the pass ends either way
      }
      if (accept(buffer.data(), static_cast<size_t>(length), from, ATimeMillis())) {
        ++received_;
        if (++acceptedInPass % kAnswersPerBurst == 0 && !run_.pause(kBurstPause)) {
          return;
        }
      }
    }
  }

  // Logs the figures of the host and answers its result item.
  VexoTestSpeedResultItem result() const {
    VexoTestSpeedResultItem item;
    item.ip = host_.ip;
    item.port = host_.port;
    item.set = host_.set;
    item.packetsCount = 0;
    item.avgRtt = received_ > 0 ? static_cast<int32_t>(rttSum_ / received_) : -1;
    item.maxRtt = maxRtt_;
    item.minRtt = minRtt_;
    item.loss = sent_ > 0 ? static_cast<int32_t>(int64_t{sent_ - received_} * 100 / sent_) : 0;
    vexoLog(kVlogInfo,
            "[ip:%s] %d packets transmitted, %d received, %d%% lost,avgRtt:%d(ms), maxRtt:%d(ms), minRtt:%d(ms)",
            host_.ip.c_str(), sent_, received_, item.loss, item.avgRtt, item.maxRtt, item.minRtt);
    return item;
  }

 private:
  // Counts an answer to one of our pending datagrams; false for anything else.
  bool accept(const uint8_t* bytes, size_t length, const sockaddr_in& from, uint64_t receivedAtMs) {
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != destination_.sin_addr.s_addr ||
        from.sin_port != destination_.sin_port) {
      return false;  // not from the host we measure
    }
    const auto answer = decodeVexoPingAnswer(bytes, length);
    if (!answer) {
      return false;  // too short to be an answer
    }
    const auto pending = pending_.find(static_cast<uint16_t>(answer->sequence - 1));
    if (pending == pending_.end()) {
      return false;  // never sent, or already answered
    }
    const uint64_t sentAtMs = pending->second;
    pending_.erase(pending);
    if (!answer->isValidFor(processId_)) {
      logThrownAway(*answer, length, from);
      return false;
    }
    const auto rtt = static_cast<int32_t>(receivedAtMs - sentAtMs);
    rttSum_ += rtt;
    if (received_ == 0) {
      maxRtt_ = rtt;
      minRtt_ = rtt;
    } else {
      maxRtt_ = std::max(maxRtt_, rtt);
      minRtt_ = std::min(minRtt_, rtt);
    }
    return true;
  }

  void logThrownAway(const VexoPingAnswer& answer, size_t length, const sockaddr_in& from) const {
    char source[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
    vexoLog(kVlogInfo,
            "throw away the old package %d byte from %s: seq=[%d][%hd]\t rtt=%hdf\tms\t pid=[%d][%d]\t,"
            "version=[%hd][%hd]\t magic=%s",
            static_cast<int>(length), source, nextSequence_, static_cast<int16_t>(answer.sequence), int16_t{0},
            static_cast<int>(answer.processId), static_cast<int>(processId_), int16_t{1},
            static_cast<int16_t>(answer.version), answer.magicText().c_str());
  }

  const VexoTestSpeedResultItem& host_;
  const sockaddr_in destination_;
  const VexoPingHostRun& run_;
  const uint32_t processId_;
  ProbeSocket socket_;

  int32_t sent_ = 0;
  int32_t received_ = 0;
  int32_t nextSequence_ = 1;
  int64_t rttSum_ = 0;
  int32_t maxRtt_ = -1;
  int32_t minRtt_ = -1;
  // Sequence numbers sent and not yet answered, with the monotonic time each was sent.
  std::map<uint16_t, uint64_t> pending_;
};

}  // namespace

std::optional<VexoTestSpeedResultItem> measureVexoPingHost(const VexoTestSpeedResultItem& host,
                                                           const VexoPingHostRun& run) {
  const auto destination = destinationOf(host);
  std::optional<HostProbe> probe;
  if (destination) {
    if (const auto refusal = vexoProbeAddressRefusal(destination->sin_addr, run.allowLoopback)) {
      vexoLog(kVlogWarn, "VexoPing host %s refused: %.*s address", host.ip.c_str(), static_cast<int>(refusal->size()),
              refusal->data());
      return std::nullopt;
    }
    probe.emplace(host, *destination, run);
  }
  if (!probe || !probe->open()) {
    vexoLog(kVlogInfo, "CreateSocket failed!!!");
    return std::nullopt;
  }
  const int32_t packets = std::min(host.packetsCount, kVexoPingMaxPackets);
  if (packets < host.packetsCount) {
    vexoLog(kVlogWarn, "VexoPing host %s: %d datagrams asked, %d sent", host.ip.c_str(), host.packetsCount, packets);
  }
  const std::chrono::milliseconds interval(std::clamp(run.interval, kVexoPingMinInterval, kVexoPingMaxInterval));
  for (int32_t left = packets; left > 0; --left) {
    if (run.quitRequested()) {
      break;
    }
    probe->sendOne();
    if (left == 1) {
      for (int32_t pass = 0; pass < run.tailLimit && probe->hasPending() && !run.quitRequested(); ++pass) {
        probe->receivePass();
      }
      break;
    }
    probe->receivePass();
    if (!run.pause(interval)) {
      break;
    }
  }
  return probe->result();
}

}  // namespace doridoraz
