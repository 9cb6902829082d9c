#pragma once

#include <json/value.h>

#include <functional>
#include <memory>
#include <string>

namespace doridoraz {

// The floor of a call's set-up: the same service exchanges that carry a one-to-one internet call forward, made in
// sequence by two bare libmosquitto clients (a caller and a callee) over TLS, driven from one thread that polls both
// sockets. The caller joins a fresh channel, sends its offer and places the call; the callee, once "called" reaches
// it, answers, joins and sends its offer. Each request waits for the service's answer (the callee's for "called"),
// and every request of the service is acknowledged at once, as the protocol asks of any client. What does not
// depend on an answer is written before the clock starts.
class BareCallExchanges {
 public:
  // The service's token for a user.
  using TokenFetch = std::function<Json::Value(const std::string& user)>;

  BareCallExchanges(const TokenFetch& fetchToken, const std::string& caFile);
  ~BareCallExchanges();
  BareCallExchanges(const BareCallExchanges&) = delete;
  BareCallExchanges& operator=(const BareCallExchanges&) = delete;

  // Whether both clients signed in and registered.
  bool ok() const;
  // Seconds for one call's six exchanges, then both leave the channel (not timed); -1 on a failure.
  double setUp();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace doridoraz
