#pragma once

namespace doridoraz {

class VexoMediaEngine;

// What the native engine asks for a media engine object at every media engine start: it makes one on the stack,
// calls VexoMediaEngineCreate() and drops it. No fields; any thread.
class CVexoMediaEngineCreator {
 public:
  CVexoMediaEngineCreator() = default;
  virtual ~CVexoMediaEngineCreator() = default;

  // A new media engine object from the application's media engine bundle (VexoMediaEngineLoader), owned by the
  // caller; null when none can be made.
  VexoMediaEngine* VexoMediaEngineCreate();
};

}  // namespace doridoraz
