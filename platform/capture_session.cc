/*
 * Holds a session's preset, its single camera input and its running flag behind mu_. Each check
 * that gates a change runs under the same lock as the change itself.
 */
#include "platform/capture_session.h"

#include <algorithm>

namespace doridoraz {

// An exact, case-sensitive match against the three preset names.
bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
  return preset == kCaptureSessionPresetHigh || preset == kCaptureSessionPresetMedium ||
         preset == kCaptureSessionPresetLow;
}

std::string CaptureSession::sessionPreset() const {
  std::lock_guard<std::mutex> lock(mu_);
  return preset_;
}

void CaptureSession::setSessionPreset(const std::string& preset) {
  // The check reads no member, so it runs before the lock is taken.
  if (!canSetSessionPreset(preset)) {
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  preset_ = preset;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
  std::lock_guard<std::mutex> lock(mu_);
  return canAddInputLocked(input);
}

// The caller must hold mu_. addInput checks and pushes under one lock, so two threads cannot both
// pass the check and add two inputs.
bool CaptureSession::canAddInputLocked(const std::shared_ptr<CaptureDeviceInput>& input) const {
  // One camera at a time, which also refuses an input the session holds already.
  return input != nullptr && inputs_.empty();
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  std::lock_guard<std::mutex> lock(mu_);
  if (canAddInputLocked(input)) {
    inputs_.push_back(input);
  }
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  std::lock_guard<std::mutex> lock(mu_);
  // Matches by pointer, so another input made for the same camera is a different object and stays.
  // A null input matches nothing, because none is ever added.
  std::erase(inputs_, input);
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return inputs_;
}

void CaptureSession::startRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  // Needs no input; only the flag changes.
  running_ = true;
}

void CaptureSession::stopRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
}

bool CaptureSession::isRunning() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

}  // namespace doridoraz
