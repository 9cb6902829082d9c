/*
 * Builds the room tests' fixture. The constructor routes every SDK log line through parseLine into
 * a LogLine entry, sets up the kit, connects the signaling tool over a fake session and installs
 * the fake service core. The destructor undoes the tool, the host, the device fake and the logger
 * delegate. Helpers make audio or video rooms the way the service core would, read published
 * envelopes, filter log lines by level and message, pick engine calls by name, and check that an
 * operation on a stale room reaches nothing. Log lines are appended from any thread under logMu_
 * and are read back as copies.
 */
#include "testing/calls/room_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "calls/AudioRoom.h"
#include "calls/ConversationHost.h"
#include "calls/VideoRoom.h"
#include "platform/concurrent_queue.h"
#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "signaling/RTCTool.h"
#include "signaling/VEXOTransport.h"
#include "testing/json_literal.h"

namespace doridoraz::roomtest {

namespace {

// Each prefix is tested against the start of the line; a line starting with none of them keeps an
// empty level.
constexpr std::array<std::pair<const char*, const char*>, 5> kLevels = {{{"errorTips:", "error"},
                                                                         {"warnTips:", "warn"},
                                                                         {"infoTips:", "info"},
                                                                         {"debugTips:", "debug"},
                                                                         {"verboseTips:", "verbose"}}};

// The level and the call site's message of a wrapped line "<tips><unit> 第<n>行: <message>\n\n,threadId=<thread>".
LogLine parseLine(const std::string& line) {
  LogLine parsed;
  for (const auto& [tips, level] : kLevels) {
    // rfind from position 0 matches only at the start, so it tests the prefix without scanning the
    // rest of the line.
    if (line.rfind(tips, 0) == 0) {
      parsed.level = level;
    }
  }
  const std::string head = "行: ";
  const std::string tail = "\n\n,threadId=";
  // head.size() counts bytes. If head starts at byte 20 and tail at 20 + head.size() + 5, the
  // message is the 5 bytes in between.
  const size_t start = line.find(head);
  const size_t end = line.rfind(tail);
  // If head or tail is missing, or the tail starts before head ends, the whole line is kept as the
  // message.
  if (start != std::string::npos && end != std::string::npos && end >= start + head.size()) {
    parsed.message = line.substr(start + head.size(), end - start - head.size());
  } else {
    parsed.message = line;
  }
  return parsed;
}

}  // namespace

RoomTest::RoomTest()
    : token_(std::make_shared<NVToken>(parseJsonLiteral(R"({
        "tokenData": "T0K3N", "clientId": "client-1", "serverId": "server-1", "host": "127.0.0.1",
        "sdkClientPort": 8883, "conferenceTopic": "conf", "dataTopic": "data", "username": "user"})"))) {
  // The logger is installed before setUpKit, so the kit's own setup lines are recorded too.
  logger_->outputLogString = [this](const std::string& line) { record(line); };
  // Verbose is set so that debug and verbose lines also reach record.
  NVLogger::shareInstance().setLogLevel(kLogVerbose);
  NVLogger::shareInstance().setDelegate(logger_);

  setUpKit();
  toolHost_->update([this](FakeRtcToolHost::State& state) {
    state.token = token_;
    state.rtcId = "alice";
  });
  RTCTool& tool = RTCTool::shareInstance();
  tool.setSessionFactory(sessions_.factory());
  tool.setHost(toolHost_);
  // Every test starts with the transport registered. The state is only EXPECTed, so the test goes
  // on after a failed registration.
  tool.initTransportWithParam_sessionId(*RTCTool::transportConnectParameter(token_.get()), "SDK-SESSION");
  env_.runUntilIdle();
  EXPECT_EQ(VEXOTransport::kStateRegistered, tool.mediaTransport()->state());

  host_->setEngineKit(kit_);
  host_->setToken(token_);
  host_->setRtcId("alice");
  setConversationHost(host_);
  // Cleared last, so engineCallsNamed sees only the calls made after the fixture is ready.
  engine_.calls.clear();
}

// The transport is torn down and the queue drained before the host and device fakes are cleared.
// The logger delegate, whose lambda captures this, is reset last.
RoomTest::~RoomTest() {
  RTCTool& tool = RTCTool::shareInstance();
  tool.disconnectTransport();
  tool.releaseTransport();
  env_.runUntilIdle();
  setConversationHost(nullptr);
  setAudioRouteAndPermissions(nullptr);
  NVLogger::shareInstance().setDelegate(nullptr);
}

// Level and message are parsed outside the lock. The thread and the queue label are read here, on
// the thread that logged.
void RoomTest::record(const std::string& line) {
  LogLine parsed = parseLine(line);
  parsed.onMain = isMainThread();
  parsed.queue = currentConcurrentQueueLabel();
  std::lock_guard<std::mutex> lock(logMu_);
  logLines_.push_back(std::move(parsed));
}

namespace {

// What the service core does for a room it makes, up to state 0.
template <typename RoomKind>
void adopt(RoomKind& room, const std::string& roomId) {
  // One fresh UUID serves as the room's session id, as its own participant's uuid and as the value
  // stored under "norvel_sid_str".
  const std::string sid = RTCTool::createUUID();
  UserDefaults::standard().setString("norvel_sid_str", sid);
  room.setRoomId(roomId);
  room.setSid(sid);
  Participant self;
  self.rtcId = "alice";
  self.uuid = sid;
  room.setMySelf(self);
  room.setMultiRoomState(Room::kStateNew);
}

}  // namespace

// The host and the tool host learn chat type 1 and the room before adopt. The state handler runs
// last, with no error and no participant.
std::shared_ptr<AudioRoom> RoomTest::makeAudioRoom(const std::string& roomId) {
  auto room = AudioRoom::create();
  host_->setRtcState(3);
  host_->setChatType(1);
  host_->setAudioRoom(room);
  toolHost_->update([](FakeRtcToolHost::State& state) { state.chatType = 1; });
  adopt(*room, roomId);
  room->handleAudioRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
  return room;
}

// The same width and height go both to the room and to the tool host's state, so the two report
// one mixed resolution.
std::shared_ptr<VideoRoom> RoomTest::makeVideoRoom(const std::string& roomId, double width, double height) {
  auto room = VideoRoom::create();
  host_->setRtcState(3);
  host_->setChatType(3);
  host_->setVideoRoom(room);
  room->setResolutionType(7);
  room->setResolutionWitdh(width);
  room->setResolutionHeight(height);
  toolHost_->update([width, height](FakeRtcToolHost::State& state) {
    state.chatType = 3;
    state.videoRoomResolution = std::make_pair(width, height);
  });
  adopt(*room, roomId);
  room->handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(0, "", std::nullopt);
  return room;
}

std::vector<Json::Value> RoomTest::published() const {
  std::vector<Json::Value> messages;
  if (FakeMqttSession* session = sessions_.last()) {
    for (const auto& publish : session->publishes()) {
      messages.push_back(parseJsonLiteral(publish.payload));
    }
  }
  return messages;
}

// Keeps, in publish order, the envelopes whose messageType equals messageType exactly.
std::vector<Json::Value> RoomTest::publishedOfType(const std::string& messageType) const {
  std::vector<Json::Value> messages;
  for (Json::Value& message : published()) {
    if (message.get("messageType", "").asString() == messageType) {
      messages.push_back(std::move(message));
    }
  }
  return messages;
}

std::vector<LogLine> RoomTest::logLines() const {
  std::lock_guard<std::mutex> lock(logMu_);
  return logLines_;
}

std::vector<LogLine> RoomTest::linesLogged(const std::string& level, const std::string& message) const {
  std::vector<LogLine> lines;
  for (const LogLine& line : logLines()) {
    if (line.level == level && line.message == message) {
      lines.push_back(line);
    }
  }
  return lines;
}

size_t RoomTest::countLogged(const std::string& level, const std::string& message) const {
  return linesLogged(level, message).size();
}

// The name is the text before the first '(', as callText writes it. A call is added once for each
// time its name appears in names.
std::vector<std::string> RoomTest::engineCallsNamed(const std::vector<std::string>& names) const {
  std::vector<std::string> calls;
  for (const std::string& call : engine_.calls.entries()) {
    const std::string name = call.substr(0, call.find('('));
    for (const std::string& wanted : names) {
      if (name == wanted) {
        calls.push_back(call);
      }
    }
  }
  return calls;
}

// Ending only sets the destroyed state; the room's teardown is not run.
void RoomTest::makeStale(Room& room, Staleness staleness) {
  if (staleness == Staleness::kEnded) {
    room.setMultiRoomState(Room::kStateDestroyed);
  } else {
    host_->setConversationGeneration(host_->conversationGeneration() + 1);
  }
  env_.runUntilIdle();
}

// Drains the queue first, so earlier work does not count against the operation. Unlike the call
// fixture, exactly one new line is required here, at warn level and with message equal to warning.
void RoomTest::expectIgnored(const std::function<void()>& operation, const std::string& warning) {
  env_.runUntilIdle();
  const size_t publishCount = published().size();
  const size_t serviceCount = host_->services().size();
  const size_t lineCount = logLines().size();
  const size_t kitCallCount = apiRecords().size();
  engine_.calls.clear();
  operation();
  env_.runUntilIdle();
  EXPECT_EQ(std::vector<std::string>{}, engine_.calls.entries());
  EXPECT_EQ(kitCallCount, apiRecords().size());
  EXPECT_EQ(serviceCount, host_->services().size());
  EXPECT_EQ(publishCount, published().size());
  const std::vector<LogLine> lines = logLines();
  ASSERT_EQ(lineCount + 1, lines.size());
  EXPECT_EQ("warn", lines.back().level);
  EXPECT_EQ(warning, lines.back().message);
}

}  // namespace doridoraz::roomtest
