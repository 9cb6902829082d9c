#pragma once

// Test support of the rooms' and render views' tests: the real engine kit over a recording native engine, the real
// signaling tool over a fake MQTT session, the service core and the device manager faked, all on mock time.

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"
#include "testing/calls/staleness.h"
#include "testing/fake_audio_route_and_permissions.h"
#include "testing/fake_conversation_host.h"
#include "testing/fake_mqtt_session.h"
#include "testing/fake_rtc_tool_host.h"
#include "testing/fake_service_device_facts.h"
#include "testing/recording_service_monitor.h"
#include "testing/scoped_data_root.h"

namespace doridoraz {

class AudioRoom;
class Room;
class VideoRoom;

namespace roomtest {

// One line of the SDK logger: its level ("error", "warn", "info", "debug", "verbose"), the message as the call site
// gave it, and where it was logged.
struct LogLine {
  std::string level;
  std::string message;
  bool onMain = false;
  // The concurrent queue it was logged on; empty elsewhere.
  std::string queue;
};

// The kit set up ("user-1"), the signaling tool's transport registered for user "alice", a fake service core
// installed with the kit and the token, fake device services, and every SDK log line recorded. The kit is the
// process's one kit and the signaling tool its one tool: each test runs in a process of its own.
class RoomTest : public kittest::KitTest {
 protected:
  RoomTest();
  ~RoomTest() override;

  // A room as the service core makes one: service state 3, chat type 1, the current room, a fresh session id
  // (kept under "norvel_sid_str"), the own participant "alice" under that id, roomId, state 0 and its handler.
  std::shared_ptr<AudioRoom> makeAudioRoom(const std::string& roomId);
  // The same for a video room (chat type 3) whose mixed video is width x height.
  std::shared_ptr<VideoRoom> makeVideoRoom(const std::string& roomId, double width = 368, double height = 640);

  // The envelopes published on the broker so far, parsed, in order; those of one message type.
  std::vector<Json::Value> published() const;
  std::vector<Json::Value> publishedOfType(const std::string& messageType) const;
  std::vector<LogLine> logLines() const;
  // How many lines of level have exactly message.
  size_t countLogged(const std::string& level, const std::string& message) const;
  // The lines of level with exactly message.
  std::vector<LogLine> linesLogged(const std::string& level, const std::string& message) const;
  // The engine calls recorded since the kit was set up whose name is one of names, in order.
  std::vector<std::string> engineCallsNamed(const std::vector<std::string>& names) const;
  // Tells room to end (state 4, its teardown not run), or has the service core begin a newer conversation.
  void makeStale(Room& room, Staleness staleness);
  // Runs operation, then runs until idle, and expects it to have reached nothing: no engine or engine kit call, no
  // service of the service core, no message published, and no log line but the warning warning.
  void expectIgnored(const std::function<void()>& operation, const std::string& warning);

  ScopedDataRoot dir_;
  std::shared_ptr<RecordingServiceMonitor> monitor_ = RecordingServiceMonitor::install();
  std::shared_ptr<FakeServiceDeviceFacts> facts_ = FakeServiceDeviceFacts::install();
  FakeMqttSessionFactory sessions_;
  std::shared_ptr<FakeRtcToolHost> toolHost_ = std::make_shared<FakeRtcToolHost>();
  std::shared_ptr<FakeConversationHost> host_ = std::make_shared<FakeConversationHost>();
  std::shared_ptr<FakeAudioRouteAndPermissions> device_ = FakeAudioRouteAndPermissions::install();
  std::shared_ptr<NVToken> token_;
  std::shared_ptr<LoggerDelegate> logger_ = std::make_shared<LoggerDelegate>();

 private:
  void record(const std::string& line);

  mutable std::mutex logMu_;
  // Guarded by logMu_.
  std::vector<LogLine> logLines_;
};

}  // namespace roomtest
}  // namespace doridoraz
