#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "signaling/installed_seam.h"

namespace doridoraz {

// Settings of the service's broker connection, set by the host before sign-in.
struct ServiceSettings {
  // The certificate authorities (a PEM file) trusted to sign the broker's certificate; the system's store when
  // empty. The certificate and the host name are always checked.
  std::string brokerCaFile;
  // Drop received business and media messages whose sender ("from"."transportId") is not the signaling server.
  // Off by default, so that a server that sends under another client id keeps working.
  bool requireServerSender = false;
  // A message received from the broker whose payload is longer than this is dropped unread, with one log line.
  // The service's messages are a few kilobytes.
  size_t maxReceivedMessageBytes = 1024 * 1024;
};

// The process's settings; the defaults until set. Any thread; a new connection uses the settings of its start.
inline void setServiceSettings(ServiceSettings settings) {
  installedSeam<const ServiceSettings>().store(std::make_shared<const ServiceSettings>(std::move(settings)));
}
inline ServiceSettings serviceSettings() {
  auto settings = installedSeam<const ServiceSettings>().load();
  return settings ? *settings : ServiceSettings{};
}

}  // namespace doridoraz
