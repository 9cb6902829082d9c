/*
 * Hands each creation request to a fresh, short-lived VexoMediaEngineLoader and returns whatever
 * engine it builds.
 */
#include "bridge/CVexoMediaEngineCreator.h"

#include "bridge/VexoMediaEngineLoader.h"

namespace doridoraz {

VexoMediaEngine* CVexoMediaEngineCreator::VexoMediaEngineCreate() {
  VexoMediaEngineLoader loader;
  return loader.VexoMediaEngineCreate();
}

}  // namespace doridoraz
