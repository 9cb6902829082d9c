#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/vexo_media_engine.h"
#include "testing/mediaengine/recording_media_engine_handler.h"

namespace doridoraz {

// Test support for driving a media engine the way the native engine does.

// A well-formed remote answer for an audio and video offer.
inline constexpr const char* kRemoteAnswerSdp =
    "v=0\r\n"
    "o=- 4611686018427387 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:rEmO\r\n"
    "a=ice-pwd:remoteremoteremoteremote\r\n"
    "a=fingerprint:sha-256 "
    "0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F:20:21:22:23:24:25:26:27:28:29\r\n"
    "a=setup:active\r\n"
    "a=mid:0\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:96 VP8/90000\r\n";

inline VexoCandidateInfo remoteHostCandidate(uint16_t port) {
  return VexoCandidateInfo{"0", 0, "candidate:9 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host"};
}

// The lines of SDP text, without their CRLF. A last line without CRLF fails the test.
inline std::vector<std::string> sdpLines(const std::string& sdp) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < sdp.size()) {
    const size_t end = sdp.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CRLF: " << sdp.substr(start);
      break;
    }
    lines.push_back(sdp.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The lines that start with prefix.
inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

// Sets its promise when the thread that owns it ends (thread-local objects go after the thread's function returns):
// a test that lets a thread end by itself sets threadEndSignal.ended on that thread and waits for the promise.
struct ThreadEndSignal {
  std::shared_ptr<std::promise<void>> ended;
  ~ThreadEndSignal() {
    if (ended) {
      ended->set_value();
    }
  }
};
inline thread_local ThreadEndSignal threadEndSignal;

// Waits until the media engine has run everything asked of it so far: its thread runs tasks in order, so the
// camera report asked for now comes after them. Turns the camera over.
inline bool passMediaThreadBarrier(VexoMediaEngine& engine, RecordingMediaEngineHandler& handler) {
  const size_t before = handler.snapshot().backCamera.size();
  engine.switchCamera();
  return handler.waitFor([&](const auto& seen) { return seen.backCamera.size() > before; });
}

}  // namespace doridoraz
