// The engine kit's render views, preview and the local picture's mirror.

#include "bridge/VEXOEngineKit.h"
#include "bridge/VEXOEngineKitMappings.h"
#include "bridge/VexoManager.h"
#include "engine/vexo_log.h"

namespace doridoraz {

// The view is stored as view 1 and marked local before the mirror is applied, so the transform
// reaches it. Without a manager the method returns false before storing anything.
bool VEXOEngineKit::setLocalView(const std::shared_ptr<VideoView>& view) {
  vexoLog(kVlogError, "VEXOEngineKit setLocalView %p", static_cast<void*>(view.get()));
  sendApiRecord("VEXOEngineKit setLocalView");
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    videoView1_ = view;
  }
  isView1LocalView_.store(true);
  setLocalViewMirrorOrNot();
  return manager->setLocalView(view.get());
}

// View 2 is marked not local, so mirroring leaves the remote picture alone until a swap.
bool VEXOEngineKit::setRemoteView_userID(const std::shared_ptr<VideoView>& view, const std::string& userId) {
  vexoLog(kVlogError, "VEXOEngineKit setRemoteView %p %s", static_cast<void*>(view.get()), userId.c_str());
  sendApiRecord("VEXOEngineKit setRemoteView userID " + userId);
  auto manager = this->manager();
  if (!manager) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    videoView2_ = view;
  }
  isView2LocalView_.store(false);
  return manager->setRemoteView(view.get(), userId);
}

// An empty user id is passed on to the manager.
bool VEXOEngineKit::setRemoteView(const std::shared_ptr<VideoView>& view) { return setRemoteView_userID(view, ""); }

bool VEXOEngineKit::setBackgroundView(const std::shared_ptr<VideoView>& view) {
  vexoLog(kVlogError, "VEXOEngineKit setBackgroundView %p", static_cast<void*>(view.get()));
  auto manager = this->manager();
  return manager && manager->setBackgroundView(view.get());
}

bool VEXOEngineKit::setDisplayPixel_heigth(int32_t width, int32_t height) {
  vexoLog(kVlogError, "VEXOEngineKit setDisplayPixel width:[%d] height:[%d]", width, height);
  auto manager = this->manager();
  return manager && manager->setDisplayPixel(width, height);
}

// The camera flag resets to front even when the manager is missing or fails to start.
bool VEXOEngineKit::startPreview() {
  std::lock_guard<std::recursive_mutex> lock(mtxManager_);
  vexoLog(kVlogError, "VEXOEngineKit startPreview");
  sendApiRecord("VEXOEngineKit startPreview");
  // Every preview starts with the front camera.
  isBackCamera_.store(false);
  auto manager = this->manager();
  if (!manager || !manager->startPreview()) {
    return false;
  }
  // Set only after the manager started the preview.
  isPreviewON_.store(true);
  return true;
}

void VEXOEngineKit::stopPreview() {
  std::lock_guard<std::recursive_mutex> lock(mtxManager_);
  vexoLog(kVlogError, "VEXOEngineKit stopPreview");
  sendApiRecord("VEXOEngineKit stopPreview");
  auto manager = this->manager();
  // If the manager is missing or fails to stop, the preview flag stays set.
  if (manager && manager->stopPreview()) {
    isPreviewON_.store(false);
  }
}

// Both flags flip before the mirror is reapplied, so the transform follows the local picture into
// the other view.
void VEXOEngineKit::swapScreen() {
  vexoLog(kVlogError, "VEXOEngineKit swapScreen");
  sendApiRecord("VEXOEngineKit swapScreen");
  auto manager = this->manager();
  if (!manager) {
    return;
  }
  isView1LocalView_.store(!isView1LocalView_.load());
  isView2LocalView_.store(!isView2LocalView_.load());
  manager->swapScreen();
  setLocalViewMirrorOrNot();
}

void VEXOEngineKit::setFrontCameraMirror(bool isMirror) {
  vexoLog(kVlogError, "VEXOEngineKit setFrontCameraMirror %d", isMirror ? 1 : 0);
  sendApiRecord(std::string("VEXOEngineKit setFrontCameraMirror isMirror:[") + (isMirror ? "1" : "0") + "]");
  isMirrored_.store(isMirror);
  setLocalViewMirrorOrNot();
  if (auto manager = this->manager()) {
    manager->setFrontCameraMirror(isMirror);
  }
}

void VEXOEngineKit::setLocalViewMirrorOrNot() {
  setLocalViewMirror(vexoKitLocalViewMirrored(isBackCamera_.load(), isMirrored_.load()));
}

// Both views are copied under stateMu_ and transformed outside it. Only a view flagged local and
// present gets the scale.
void VEXOEngineKit::setLocalViewMirror(bool mirror) {
  const bool portrait = isPortrait_.load();
  const ViewScale scale = vexoKitLocalViewScale(mirror, portrait);
  vexoLog(kVlogError, "VEXOEngineKit setLocalViewMirror mirror:%d, _isPortrait:%d, x:%f, y:%f", mirror ? 1 : 0,
          portrait ? 1 : 0, scale.x, scale.y);
  std::shared_ptr<VideoView> view1;
  std::shared_ptr<VideoView> view2;
  {
    std::lock_guard<std::mutex> lock(stateMu_);
    view1 = videoView1_;
    view2 = videoView2_;
  }
  if (isView1LocalView_.load() && view1) {
    view1->setTransform(scale);
  }
  if (isView2LocalView_.load() && view2) {
    view2->setTransform(scale);
  }
}

}  // namespace doridoraz
