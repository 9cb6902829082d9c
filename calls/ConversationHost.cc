#include "calls/ConversationHost.h"

#include <utility>

#include "platform/installed_seam.h"

namespace doridoraz {

namespace {

// Empty by default: the host is the façade, a layer above, which installs itself as it starts.
InstalledSeam<ConversationHost>& installedHost() {
  static auto* const seam = new InstalledSeam<ConversationHost>([] { return std::shared_ptr<ConversationHost>(); });
  return *seam;
}

}  // namespace

std::shared_ptr<ConversationHost> conversationHost() { return installedHost().get(); }

void setConversationHost(std::shared_ptr<ConversationHost> host) { installedHost().install(std::move(host)); }

uint64_t currentConversationGeneration() {
  auto host = conversationHost();
  return host ? host->conversationGeneration() : 0;
}

bool isCurrentConversation(uint64_t generation) { return generation == currentConversationGeneration(); }

}  // namespace doridoraz
