#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "engine/vexo_get_4g_phone_number_params.h"

namespace doridoraz {

class VexoGet4gPhoneNumberCallback;

// One cellular number lookup: checks the server's address, then, on a thread of its own, opens one TCP connection
// to it (through VexoPlatform), sends the request text, reads one reply (at most 49999 bytes) and hands the reply
// text to its callback on that thread. The reply holds the user's phone number, so log lines give only its length.
// Any failure (address, socket, connect, send, no reply in time, receive) is logged and ends the lookup without a
// callback. One request per object.
// Owned by the engine (through VexoGet4gPhoneNumberLookups): cancel() makes a waiting lookup end at once, and the
// destructor cancels and joins the thread, so no callback runs after it returns. Methods may be called from any
// thread, but the destructor not from the lookup's own callback.
class VexoGet4gPhoneNumber {
 public:
  // How long the lookup waits; the defaults are the service's values, tests shorten them.
  struct Timeouts {
    std::chrono::milliseconds connect{3000};  // for the connection to be made
    std::chrono::milliseconds reply{3000};    // for the request to go out, and then for the reply
  };

  // The largest reply read, in bytes.
  static constexpr size_t kMaxReplyBytes = 49999;

  // allowLoopback lets the lookup reach 127.0.0.0/8, which vexoProbeAddressRefusal refuses otherwise (tests set it
  // to reach servers of their own).
  VexoGet4gPhoneNumber(Timeouts timeouts, bool allowLoopback);
  VexoGet4gPhoneNumber() : VexoGet4gPhoneNumber(Timeouts{}, false) {}
  ~VexoGet4gPhoneNumber();
  VexoGet4gPhoneNumber(const VexoGet4gPhoneNumber&) = delete;
  VexoGet4gPhoneNumber& operator=(const VexoGet4gPhoneNumber&) = delete;

  // The receiver of the reply; not owned. Set it before get4gPhoneNumber.
  void setCallback(VexoGet4gPhoneNumberCallback* callback);
  // Starts the lookup and answers 0 at once. An address that does not parse, or that the probes may not reach,
  // ends the lookup at once (logged) and also answers 0. Answers -1, starting nothing, when this object has been
  // asked already, or when no thread could be started for the lookup (logged; the lookup has then ended).
  int32_t get4gPhoneNumber(const VexoGet4GPhoneNumberParams& params);
  // Ends the lookup as soon as it next waits or checks: no callback follows unless one has begun already.
  void cancel();
  // True once the lookup has done its work (its thread may still be returning) or ended without a thread; false
  // before it started.
  bool isFinished() const { return finished_; }

 private:
  // The lookup's thread: the exchange, then the callback.
  void get4gPhoneNumberThread();
  // One exchange with the server: the reply text, or nothing after a failure (logged) or a cancel.
  std::optional<std::string> exchange();

  const Timeouts timeouts_;
  const bool allowLoopback_;
  std::atomic<VexoGet4gPhoneNumberCallback*> callback_{nullptr};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  // Written by cancel() to wake the lookup's waits; -1 when it could not be made (then waits end by time-out).
  int cancelFd_ = -1;

  // Set by get4gPhoneNumber before the thread starts; read by the thread only.
  VexoGet4GPhoneNumberParams params_;
  sockaddr_in address_{};
  std::atomic<bool> started_{false};
  std::thread thread_;
};

}  // namespace doridoraz
