// The C entry points that make and delete the process's one native engine, and the options it is made with.

#include <mutex>
#include <utility>

#include "engine/vexo_native_engine.h"
#include "engine/vexo_native_engine_impl.h"

namespace {

std::mutex instanceMutex;
// Guarded by instanceMutex. Owned; deleted only by VexoNativeEngine_deleteInstance, never at exit, when the
// engine's threads could outlive what its destructor needs.
doridoraz::VexoNativeEngine* instance = nullptr;
// Never destroyed, like the engine: a sign-in on the library's queues may make the engine while the process exits.
doridoraz::VexoNativeEngineOptions& instanceOptions = *new doridoraz::VexoNativeEngineOptions();

}  // namespace

namespace doridoraz {

void setVexoNativeEngineInstanceOptions(VexoNativeEngineOptions options) {
  std::lock_guard<std::mutex> lock(instanceMutex);
  instanceOptions = std::move(options);
}

VexoNativeEngineOptions vexoNativeEngineInstanceOptions() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  return instanceOptions;
}

}  // namespace doridoraz

extern "C" doridoraz::VexoNativeEngine* VexoNativeEngine_getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (instance == nullptr) {
    instance = new doridoraz::VexoNativeEngineImpl(instanceOptions);
  }
  return instance;
}

extern "C" void VexoNativeEngine_deleteInstance() {
  doridoraz::VexoNativeEngine* engine = nullptr;
  {
    std::lock_guard<std::mutex> lock(instanceMutex);
    engine = instance;
    instance = nullptr;
  }
  // Deleted outside the lock: the engine's destructor joins its threads, which must not wait for this lock.
  delete engine;
}
