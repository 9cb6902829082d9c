#include "mediaengine/standin_media_engine.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "engine/vexo_peer_connection_config.h"
#include "mediaengine/media_engine_entry.h"
#include "mediaengine/standin_control.h"
#include "testing/mediaengine/recording_media_engine_handler.h"
#include "testing/mediaengine/standin_test_support.h"
#include "testing/thread_trace.h"

namespace doridoraz {
namespace {

using Snapshot = RecordingMediaEngineHandler::Snapshot;
using Ice = VEXO_ICE_CONNECTION_STATE;

// Every engine's log callback appends here, possibly from the media thread as well as the test
// thread, hence the lock. The list is never cleared, so it also holds lines from earlier tests in
// the same process.
std::mutex logMu;
std::vector<std::pair<int, std::string>> logLines;  // Guarded by logMu.

// The text is copied into the list's own string, so the caller's buffer need not outlive the call.
void recordLog(int level, const char* text) {
  std::lock_guard<std::mutex> lock(logMu);
  logLines.emplace_back(level, text);
}

// True when any recorded line has exactly that level and contains part as a substring. A match may
// come from an earlier test in the same process.
bool logged(int level, const std::string& part) {
  std::lock_guard<std::mutex> lock(logMu);
  for (const auto& [lineLevel, text] : logLines) {
    if (lineLevel == level && text.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Counts directory entries whose names do not start with a dot, which skips . and ..; returns 0
// when the directory cannot be opened. The descriptor opendir holds is itself listed in
// /proc/self/fd, but every call counts it alike, so before and after differences stay exact.
size_t entriesIn(const char* folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
  }
  return count;
}

// True when a UDP socket can be bound to the loopback port now.
bool portIsFree(uint16_t port) {
  // The socket is closed right after the bind attempt, so checking a port does not keep it taken.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Uses the same loopback address the engine binds, so a port the engine still holds makes this
  // bind fail.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

// The process-wide test control. Every test resets it in SetUp and TearDown, so failure switches,
// the audio level and the statistics period do not carry over to the next test.
StandinMediaEngineControl& control() { return *VexoMediaEngineStandin_control(); }

class StandinMediaEngineTest : public testing::Test {
 protected:
  // The control is reset and its period set before the engine is constructed. A 10 ms period keeps
  // waits for several reports short. The handler is registered last, so every later report is
  // recorded.
  void SetUp() override {
    control().reset();
    control().setStatsPeriodMs(10);
    engine_ = new StandinMediaEngine();
    engine_->registerLogCallback(recordLog);
    engine_->registerHandler(&handler_);
  }
  // A test that releases the engine itself sets engine_ to null, so it is not released twice.
  // release() deletes the object, so delete is never called here.
  void TearDown() override {
    if (engine_ != nullptr) {
      engine_->release();
    }
    control().reset();
  }

  // init, a video profile and a started peer connection; waits for the local description.
  RecordingMediaEngineHandler::LocalDescription startVideoCall() {
    // The 640x480 profile at 15 fps is what later checks expect in statistics (width 640, vfri 15)
    // and in the published window.
    EXPECT_EQ(0, engine_->init());
    engine_->setChannelProfile(0, true, true);
    engine_->setVideoProfile(640, 480, 15);
    EXPECT_TRUE(engine_->createPeerConnection(config_));
    engine_->startPeerConnection();
    // The description arrives asynchronously; the first recorded one is returned, so a test that
    // starts a second connection reads its description with back().
    EXPECT_TRUE(handler_.waitFor([](const Snapshot& s) { return !s.localDescriptions.empty(); }));
    return handler_.snapshot().localDescriptions.front();
  }

  // The answer goes before the candidate; ICE is reported only once both are there, as kChecking
  // and then kConnected, and the wait ends on the last state being kConnected.
  void connect() {
    engine_->setRemoteSdp({kRemoteAnswerSdp, false});
    engine_->addRemoteCandidate(remoteHostCandidate(6000));
    ASSERT_TRUE(handler_.waitFor(
        [](const Snapshot& s) { return !s.iceStates.empty() && s.iceStates.back() == Ice::kConnected; }));
  }

  const VexoPeerConnectionConfig config_;
  RecordingMediaEngineHandler handler_;
  StandinMediaEngine* engine_ = nullptr;
};

// Before init, the engine refuses a peer connection and logs at level 3; after init, every setter
// lands in state(). The two rejected bitrate calls (a minimum of 1300 above a maximum of 1200, and
// a negative start) each return -1 and leave the earlier 600/200/1200 in place, as the later
// checks show.
TEST_F(StandinMediaEngineTest, KeepsInitAndProfilesAndRefusesPeerConnectionBeforeInit) {
  EXPECT_FALSE(engine_->createPeerConnection(config_));
  EXPECT_TRUE(logged(3, "createPeerConnection before init"));

  EXPECT_EQ(0, engine_->init());
  engine_->setChannelProfile(2, true, false);
  engine_->setTransportProfile(3);
  engine_->setVideoProfile(1280, 720, 30);
  engine_->setAudioOutputVolume(0.5);
  EXPECT_EQ(0, engine_->setVideoBitrate(600, 200, 1200));
  EXPECT_EQ(-1, engine_->setVideoBitrate(600, 1300, 1200));
  EXPECT_EQ(-1, engine_->setVideoBitrate(-1, 200, 1200));

  const StandinMediaEngine::State state = engine_->state();
  EXPECT_TRUE(state.initialized);
  EXPECT_EQ(2, state.channelProfile);
  EXPECT_TRUE(state.video);
  EXPECT_FALSE(state.audio);
  EXPECT_EQ(3, state.transportProfile);
  EXPECT_EQ(1280, state.width);
  EXPECT_EQ(720, state.height);
  EXPECT_EQ(30, state.fps);
  EXPECT_EQ(0.5, state.outputVolume);
  EXPECT_EQ(600, state.startBitrate);
  EXPECT_EQ(200, state.minBitrate);
  EXPECT_EQ(1200, state.maxBitrate);
  EXPECT_TRUE(engine_->createPeerConnection(config_));
  EXPECT_TRUE(engine_->state().peerConnection);
}

// Checks the offer line by line: the fixed session lines, one BUNDLE group over sections 0 and 1,
// audio and video m-lines on the bound port, and two each of ICE credentials, actpass setup and
// sha-256 fingerprints, one per section.
TEST_F(StandinMediaEngineTest, StartGivesAnOfferAndAHostCandidateOnTheBoundPort) {
  const auto local = startVideoCall();
  EXPECT_EQ(0, local.result);
  EXPECT_TRUE(local.sdp.isOffer);

  const std::vector<uint16_t> ports = engine_->localPorts();
  ASSERT_EQ(1u, ports.size());
  // The engine still holds the port, so a fresh bind to it fails.
  EXPECT_FALSE(portIsFree(ports[0]));
  const std::string port = std::to_string(ports[0]);

  const std::vector<std::string> lines = sdpLines(local.sdp.sdp);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("v=0", lines[0]);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(o=- \d+ \d+ IN IP4 127\.0\.0\.1)")));
  EXPECT_EQ("s=-", lines[2]);
  EXPECT_EQ("t=0 0", lines[3]);
  EXPECT_EQ(1u, linesStartingWith(lines, "a=group:BUNDLE 0 1").size());
  const auto media = linesStartingWith(lines, "m=");
  ASSERT_EQ(2u, media.size());
  EXPECT_EQ("m=audio " + port + " UDP/TLS/RTP/SAVPF 111 0 8 126", media[0]);
  EXPECT_EQ("m=video " + port + " UDP/TLS/RTP/SAVPF 96 97 102", media[1]);
  EXPECT_EQ(2u, linesStartingWith(lines, "a=ice-ufrag:").size());
  EXPECT_EQ(2u, linesStartingWith(lines, "a=ice-pwd:").size());
  EXPECT_EQ(2u, linesStartingWith(lines, "a=setup:actpass").size());
  EXPECT_EQ(2u, linesStartingWith(lines, "a=fingerprint:sha-256 ").size());

  ASSERT_FALSE(local.candidates.empty());
  // Each candidate must be a loopback host candidate for component 1 on the offer's port, tagged
  // with id "0" and label 0, and must also appear as an a= line of the description.
  const std::regex host(R"(candidate:\S+ 1 udp \d+ 127\.0\.0\.1 (\d+) typ host( .*)?)");
  for (const VexoCandidateInfo& candidate : local.candidates) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(candidate.candidate, match, host)) << candidate.candidate;
    EXPECT_EQ(port, match[1].str());
    EXPECT_EQ("0", candidate.id);
    EXPECT_EQ(0, candidate.label);
    EXPECT_EQ(1u, linesStartingWith(lines, "a=" + candidate.candidate).size());
  }
  // The first recorded callback came on the media thread, and that thread differs from the test's
  // own thread.
  EXPECT_EQ(engine_->mediaThreadId(), handler_.snapshot().threads.front());
  EXPECT_NE(std::this_thread::get_id(), engine_->mediaThreadId());
}

// The description alone does not connect. The first candidate gives kChecking then kConnected, and
// later candidates or a repeated description add no state, so exactly two states are seen.
TEST_F(StandinMediaEngineTest, ConnectsExactlyOnceWhenItHasTheRemoteDescriptionAndACandidate) {
  startVideoCall();
  engine_->setRemoteSdp({kRemoteAnswerSdp, false});
  // The barrier is passed before reading the snapshot, so an empty state list here means no report
  // was made, not one still queued.
  ASSERT_TRUE(passMediaThreadBarrier(*engine_, handler_));
  EXPECT_TRUE(handler_.snapshot().iceStates.empty()) << "no candidate yet";

  engine_->addRemoteCandidate(remoteHostCandidate(6000));
  ASSERT_TRUE(handler_.waitFor(
      [](const Snapshot& s) { return !s.iceStates.empty() && s.iceStates.back() == Ice::kConnected; }));

  // More candidates and a repeated description change nothing.
  engine_->addRemoteCandidate(remoteHostCandidate(6002));
  engine_->setRemoteSdpCandidates({kRemoteAnswerSdp, false}, {remoteHostCandidate(6004)});
  ASSERT_TRUE(passMediaThreadBarrier(*engine_, handler_));
  const Snapshot seen = handler_.snapshot();
  EXPECT_EQ((std::vector<Ice>{Ice::kChecking, Ice::kConnected}), seen.iceStates);
  EXPECT_EQ(Ice::kConnected, engine_->state().iceState);
  for (std::thread::id thread : seen.threads) {
    EXPECT_EQ(engine_->mediaThreadId(), thread);
  }
}

// A candidate kept while no description is set is used once the description comes, even with an
// empty candidate list beside it, giving the two states kChecking and kConnected.
TEST_F(StandinMediaEngineTest, ConnectsWithCandidatesThatCameBeforeTheDescription) {
  startVideoCall();
  engine_->addRemoteCandidate(remoteHostCandidate(6000));
  ASSERT_TRUE(passMediaThreadBarrier(*engine_, handler_));
  EXPECT_TRUE(handler_.snapshot().iceStates.empty()) << "no remote description yet";
  engine_->setRemoteSdpCandidates({kRemoteAnswerSdp, false}, {});
  EXPECT_TRUE(handler_.waitFor([](const Snapshot& s) { return s.iceStates.size() == 2; }));
}

// The first call shows that a non-SDP description is dropped together with the candidates sent
// beside it: had port 6000 been kept, the valid answer in the second call would have connected.
// The garbage candidate is dropped with a level-2 log line, while that valid answer stays, so one
// later candidate connects.
TEST_F(StandinMediaEngineTest, IgnoresARemoteDescriptionThatIsNotSdpAndBrokenCandidates) {
  startVideoCall();
  engine_->setRemoteSdpCandidates({"not a session description", false}, {remoteHostCandidate(6000)});
  ASSERT_TRUE(passMediaThreadBarrier(*engine_, handler_));
  EXPECT_TRUE(handler_.snapshot().iceStates.empty());
  EXPECT_TRUE(logged(2, "remote description is not SDP"));

  engine_->setRemoteSdpCandidates({kRemoteAnswerSdp, false}, {VexoCandidateInfo{"0", 0, "candidate:garbage"}});
  ASSERT_TRUE(passMediaThreadBarrier(*engine_, handler_));
  EXPECT_TRUE(handler_.snapshot().iceStates.empty());
  EXPECT_TRUE(logged(2, "remote candidate dropped: candidate:garbage"));

  engine_->addRemoteCandidate(remoteHostCandidate(6000));
  EXPECT_TRUE(handler_.waitFor([](const Snapshot& s) { return s.iceStates.size() == 2; }));
}

// Counts recorded lines at any level that contain part. The flood test compares counts taken
// before and after each case, because the list keeps earlier lines.
size_t loggedCount(const std::string& part) {
  std::lock_guard<std::mutex> lock(logMu);
  size_t count = 0;
  for (const auto& line : logLines) {
    count += line.second.find(part) != std::string::npos ? 1 : 0;
  }
  return count;
}

// A loopback host candidate line for component 1. Only the port varies, so candidates built with
// different ports are distinct.
std::string hostCandidateText(int port) {
  return "candidate:9 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host";
}

// A remote description whose audio and video sections list that many candidate lines.
VexoSdpInfo descriptionWithCandidates(int audio, int video) {
  // Audio comes first, so candidate lines after the audio m-line belong to section 0 and those
  // after the video m-line to section 1. Audio ports start at 10000, video ports at 20000.
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n";
  for (int i = 0; i < audio; ++i) {
    sdp += "a=" + hostCandidateText(10000 + i) + "\r\n";
  }
  sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
  for (int i = 0; i < video; ++i) {
    sdp += "a=" + hostCandidateText(20000 + i) + "\r\n";
  }
  return {sdp, false};
}

// Each candidate names its section both by id (the label as text) and by label. A label outside 0
// to 15 exercises the section bound.
std::vector<VexoCandidateInfo> candidatesOfSection(int label, int count) {
  std::vector<VexoCandidateInfo> candidates;
  for (int i = 0; i < count; ++i) {
    candidates.push_back(VexoCandidateInfo{std::to_string(label), label, hostCandidateText(30000 + i)});
  }
  return candidates;
}

// send delivers one case's candidates; kept is the expected state().remoteCandidates afterwards.
struct RemoteCandidateFloodCase {
  const char* name;
  std::function<void(StandinMediaEngine&)> send;
  size_t kept;
  size_t dropLines;  // log lines that tell of candidates dropped past the bound
};

// A peer connection keeps a bounded number of remote candidates for each media section, however they come: one a
// message, as lines of a description or beside it; what it drops is told in one log line a message.
TEST_F(StandinMediaEngineTest, KeepsABoundedNumberOfRemoteCandidatesForEachMediaSection) {
  // Worked numbers: 200 single messages for section 0 keep 64 and log 136 lines, one for each
  // dropped message. One description with 200 lines keeps 64 and logs once. 100 audio lines, 40
  // video lines and 40 video candidates beside them keep 64 + 64 = 128, because video's 80 is
  // capped at 64, and log once. Labels -1, 16 and 1000 are dropped with one line each; only 15 is
  // kept.
  const RemoteCandidateFloodCase cases[] = {
      {"one candidate a message",
       [](StandinMediaEngine& engine) {
         for (const VexoCandidateInfo& candidate : candidatesOfSection(0, 200)) {
           engine.addRemoteCandidate(candidate);
         }
       },
       64, 136},
      {"lines of one description",
       [](StandinMediaEngine& engine) { engine.setRemoteSdp(descriptionWithCandidates(200, 0)); }, 64, 1},
      {"lines of two sections, and candidates beside them",
       [](StandinMediaEngine& engine) {
         engine.setRemoteSdpCandidates(descriptionWithCandidates(100, 40), candidatesOfSection(1, 40));
       },
       128, 1},
      {"sections past the sixteenth",
       [](StandinMediaEngine& engine) {
         for (int label : {-1, 16, 1000, 15}) {
           engine.addRemoteCandidate(candidatesOfSection(label, 1).front());
         }
       },
       1, 3},
  };
  ASSERT_EQ(0, engine_->init());
  for (const RemoteCandidateFloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine_->createPeerConnection(config_));  // a new connection: nothing kept yet
    // Taken as a mark because the list keeps lines from earlier cases and earlier tests.
    const size_t dropLinesBefore = loggedCount("remote candidate(s): a peer connection keeps at most 64 for each");
    c.send(*engine_);
    // Candidates are handled on the media thread, so the kept count is read only after the
    // barrier.
    ASSERT_TRUE(passMediaThreadBarrier(*engine_, handler_));
    EXPECT_EQ(c.kept, engine_->state().remoteCandidates);
    EXPECT_EQ(c.dropLines,
              loggedCount("remote candidate(s): a peer connection keeps at most 64 for each") - dropLinesBefore);
  }
}

// Once connected, each state given to the control reaches the handler as exactly one new report
// and becomes state().iceState, including the return from kDisconnected to kConnected.
TEST_F(StandinMediaEngineTest, TestControlReportsDisconnectedAndFailed) {
  startVideoCall();
  connect();
  for (Ice state : {Ice::kDisconnected, Ice::kConnected, Ice::kFailed}) {
    SCOPED_TRACE(static_cast<int>(state));
    const size_t reported = handler_.snapshot().iceStates.size();
    control().reportIceState(state);
    ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.iceStates.size() == reported + 1; }));
    EXPECT_EQ(state, handler_.snapshot().iceStates.back());
    EXPECT_EQ(state, engine_->state().iceState);
  }
}

// A kFailed reported before any remote data stays the only state ever reported, even though the
// description and candidate that follow would otherwise connect.
TEST_F(StandinMediaEngineTest, AfterAReportedFailureNewCandidatesDoNotConnect) {
  startVideoCall();
  control().reportIceState(Ice::kFailed);
  engine_->setRemoteSdpCandidates({kRemoteAnswerSdp, false}, {remoteHostCandidate(6000)});
  ASSERT_TRUE(passMediaThreadBarrier(*engine_, handler_));
  EXPECT_EQ(std::vector<Ice>{Ice::kFailed}, handler_.snapshot().iceStates);
}

// Each failure switch affects only its own operation and is cleared before the next step. A failed
// local description is still reported, with result -1, an empty description, no candidates and no
// bound port.
TEST_F(StandinMediaEngineTest, TestControlFailsInitPeerConnectionAndLocalDescription) {
  control().setFailInit(true);
  EXPECT_EQ(-1, engine_->init());
  control().setFailInit(false);
  ASSERT_EQ(0, engine_->init());

  control().setFailCreatePeerConnection(true);
  EXPECT_FALSE(engine_->createPeerConnection(config_));
  control().setFailCreatePeerConnection(false);
  ASSERT_TRUE(engine_->createPeerConnection(config_));

  control().setFailLocalSdp(true);
  engine_->startPeerConnection();
  ASSERT_TRUE(handler_.waitFor([](const Snapshot& s) { return !s.localDescriptions.empty(); }));
  const auto local = handler_.snapshot().localDescriptions.front();
  EXPECT_EQ(-1, local.result);
  EXPECT_TRUE(local.sdp.sdp.empty());
  EXPECT_TRUE(local.candidates.empty());
  EXPECT_TRUE(engine_->localPorts().empty());
}

// Audio level 40 is set before the call, so every report carries it; the test waits for two
// reports beyond those seen at connection.
TEST_F(StandinMediaEngineTest, ReportsStatisticsAndAudioLevelsOnItsOwnThread) {
  control().setLocalAudioLevel(40);
  startVideoCall();
  connect();
  const size_t beforeConnected = handler_.snapshot().stats.size();
  ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.stats.size() >= beforeConnected + 2; }));
  EXPECT_EQ(40, engine_->getAudioLevel());

  const Snapshot seen = handler_.snapshot();
  for (std::thread::id thread : seen.threads) {
    EXPECT_EQ(engine_->mediaThreadId(), thread);
  }
  // vfri matches the 15 fps of startVideoCall; crca and crcp match the remote candidate's address
  // and port 6000; clcp matches the engine's bound port. txBytes grows between the first and the
  // last report.
  const auto& [stats, statistics] = seen.stats.back();
  EXPECT_EQ(40u, stats.audioLevel.levelBeforeProcess);
  EXPECT_EQ(40u, stats.audioLevel.levelAfterProcess);
  EXPECT_EQ(15u, statistics.vfri);
  EXPECT_EQ(640, stats.localVideo.width);
  EXPECT_GT(statistics.basb, 0u);
  EXPECT_EQ("127.0.0.1", statistics.crca);
  EXPECT_EQ(6000u, statistics.crcp);
  EXPECT_EQ(engine_->localPorts().front(), statistics.clcp);
  EXPECT_GT(stats.txBytes, seen.stats.front().first.txBytes);

  // A muted microphone gives silence.
  EXPECT_TRUE(engine_->muteLocalAudioStream(true));
  EXPECT_EQ(0, engine_->getAudioLevel());
  const size_t reports = seen.stats.size();
  // Waits for more than one new report, so at least one was made wholly after the mute.
  ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.stats.size() > reports + 1; }));
  EXPECT_EQ(0u, handler_.snapshot().stats.back().first.audioLevel.levelAfterProcess);
}

// The window is told only once connected, and only once, as the whole 640x480 picture for U-SELF.
// At level 20, three reports pass with no speaker report; at 21, reports come. After a mute, two
// reports are let through first, then the count must hold for three more.
TEST_F(StandinMediaEngineTest, TellsItsOwnMixedWindowOnceAndReportsSpeechWhileTheMicrophoneHearsIt) {
  startVideoCall();
  int background = 0;
  engine_->setBackgroundView(&background, "U-SELF");
  // Nothing before the media is connected.
  const size_t early = handler_.snapshot().stats.size();
  ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.stats.size() >= early + 2; }));
  EXPECT_TRUE(handler_.snapshot().publishedWindows.empty());
  connect();
  ASSERT_TRUE(handler_.waitFor([](const Snapshot& s) { return !s.publishedWindows.empty(); }));
  // Silence: no speaker reports, and the window is told once.
  const size_t stats = handler_.snapshot().stats.size();
  ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.stats.size() >= stats + 3; }));
  EXPECT_EQ((std::vector<std::string>{"U-SELF 0,0 640x480 of 640x480"}), handler_.snapshot().publishedWindows);
  EXPECT_EQ(0, handler_.snapshot().speakerReports);

  control().setLocalAudioLevel(20);
  const size_t quiet = handler_.snapshot().stats.size();
  ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.stats.size() >= quiet + 3; }));
  EXPECT_EQ(0, handler_.snapshot().speakerReports);
  control().setLocalAudioLevel(21);
  ASSERT_TRUE(handler_.waitFor([](const Snapshot& s) { return s.speakerReports >= 2; }));
  // A muted microphone hears nothing.
  EXPECT_TRUE(engine_->muteLocalAudioStream(true));
  const size_t muted = handler_.snapshot().stats.size();
  ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.stats.size() >= muted + 2; }));
  const int reports = handler_.snapshot().speakerReports;
  const size_t later = handler_.snapshot().stats.size();
  ASSERT_TRUE(handler_.waitFor([&](const Snapshot& s) { return s.stats.size() >= later + 3; }));
  EXPECT_EQ(reports, handler_.snapshot().speakerReports);
  EXPECT_EQ(1u, handler_.snapshot().publishedWindows.size());
}

// Setters take effect at once in state(). The null remote view removes carol's entry and leaves
// only bob. The torch turns on only on the back camera, and switching back to the front turns it
// off; each switch reports the camera in use, true then false.
TEST_F(StandinMediaEngineTest, KeepsViewPreviewMuteCameraAndSpeakerState) {
  int local = 0, remote = 0, background = 0;
  engine_->setLocalView(&local);
  engine_->setRemoteView(&remote, "bob");
  engine_->setRemoteView(&remote, "carol");
  engine_->setRemoteView(nullptr, "carol");
  engine_->setBackgroundView(&background, "alice");
  engine_->setDisplayPixel(720, 1280);
  engine_->setCaptureVideoOrientation(90);
  engine_->setFrontCameraMirror(true);
  engine_->swapScreen();
  engine_->startPreview();
  engine_->muteRemoteAudioStream(true);
  engine_->muteLocalVideoStream(true);
  engine_->muteRemoteVideoStream(true);
  EXPECT_TRUE(engine_->muteLocalAudioStream(true));
  EXPECT_FALSE(engine_->isSpeakerphoneEnabled());
  engine_->setEnableSpeakerphone(true);
  EXPECT_TRUE(engine_->isSpeakerphoneEnabled());

  StandinMediaEngine::State state = engine_->state();
  EXPECT_EQ(&local, state.localView);
  EXPECT_EQ((std::map<std::string, void*>{{"bob", &remote}}), state.remoteViews);
  EXPECT_EQ(&background, state.backgroundView);
  EXPECT_EQ("alice", state.backgroundUserId);
  EXPECT_EQ(720, state.displayWidth);
  EXPECT_EQ(1280, state.displayHeight);
  EXPECT_EQ(90, state.orientation);
  EXPECT_TRUE(state.frontMirror);
  EXPECT_TRUE(state.screensSwapped);
  EXPECT_TRUE(state.previewing);
  EXPECT_TRUE(state.localAudioMuted && state.remoteAudioMuted && state.localVideoMuted && state.remoteVideoMuted);
  EXPECT_TRUE(state.speakerphone);

  // The torch is on the back camera only.
  EXPECT_FALSE(engine_->setTorch(true));
  engine_->switchCamera();
  EXPECT_TRUE(engine_->setTorch(true));
  EXPECT_TRUE(engine_->state().torch);
  engine_->switchCamera();
  EXPECT_FALSE(engine_->state().torch);
  ASSERT_TRUE(handler_.waitFor([](const Snapshot& s) { return s.backCamera.size() == 2; }));
  EXPECT_EQ((std::vector<bool>{true, false}), handler_.snapshot().backCamera);
  EXPECT_EQ(1, handler_.snapshot().firstLocalFrames);

  engine_->stopPreview();
  EXPECT_FALSE(engine_->state().previewing);
}

// Closing frees the port before closePeerConnection returns, and a second connection offers new
// ICE credentials, compared as the ufrag lines of both offers.
TEST_F(StandinMediaEngineTest, ClosedPeerConnectionFreesItsPortAndANewOneOffersAnew) {
  const auto first = startVideoCall();
  const uint16_t firstPort = engine_->localPorts().front();
  engine_->closePeerConnection();
  EXPECT_TRUE(engine_->localPorts().empty());
  EXPECT_TRUE(portIsFree(firstPort));

  ASSERT_TRUE(engine_->createPeerConnection(config_));
  engine_->startPeerConnection();
  ASSERT_TRUE(handler_.waitFor([](const Snapshot& s) { return s.localDescriptions.size() == 2; }));
  const auto second = handler_.snapshot().localDescriptions.back();
  EXPECT_EQ(0, second.result);
  EXPECT_NE(linesStartingWith(sdpLines(first.sdp.sdp), "a=ice-ufrag:"),
            linesStartingWith(sdpLines(second.sdp.sdp), "a=ice-ufrag:"));
}

// The fixture's engine is released before counting, so the baseline has no engine thread or
// socket. A new engine adds exactly one thread and one live object; after release, threads,
// descriptors, the port and the live count all return to the baseline.
TEST_F(StandinMediaEngineTest, ReleaseJoinsItsThreadAndClosesItsSockets) {
  engine_->release();
  engine_ = nullptr;
  const size_t threadsBefore = entriesIn("/proc/self/task");
  const size_t descriptorsBefore = entriesIn("/proc/self/fd");
  const int liveBefore = control().liveCount();

  engine_ = new StandinMediaEngine();
  engine_->registerHandler(&handler_);
  startVideoCall();
  connect();
  ASSERT_TRUE(handler_.waitFor([](const Snapshot& s) { return !s.stats.empty(); }));
  const uint16_t port = engine_->localPorts().front();
  EXPECT_EQ(threadsBefore + 1, entriesIn("/proc/self/task"));
  EXPECT_EQ(liveBefore + 1, control().liveCount());

  engine_->release();
  engine_ = nullptr;
  // The system lists a joined thread a moment longer than its join takes.
  EXPECT_TRUE(waitUntilHolds([&] { return entriesIn("/proc/self/task") == threadsBefore; }))
      << entriesIn("/proc/self/task") << " threads";
  EXPECT_EQ(descriptorsBefore, entriesIn("/proc/self/fd"));
  EXPECT_TRUE(portIsFree(port));
  EXPECT_EQ(liveBefore, control().liveCount());
  // Nothing arrives after release.
  const size_t reports = handler_.snapshot().threads.size();
  // With no engine left, a control report must not reach the handler.
  control().reportIceState(Ice::kFailed);
  EXPECT_EQ(reports, handler_.snapshot().threads.size());
}

// The handler releases the engine from inside a report callback on the media thread, so that
// release cannot join its own thread. The promise is handed to threadEndSignal just before
// release, and the test passes once its future is ready within 10 s.
TEST_F(StandinMediaEngineTest, ReleaseFromItsOwnCallbackLetsItsThreadEnd) {
  // Everything the media thread touches after the release is shared, so the test may end once the thread has.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> threadEnded = ended->get_future();
  // Set only after the local description has arrived and cleared by exchange, so exactly one
  // callback releases and none does so during setup.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  handler_.afterEachReport = [this, ended, armed] {
    if (armed->exchange(false)) {
      threadEndSignal.ended = ended;
      engine_->release();
      // Nulled inside the callback, so TearDown does not release the engine a second time.
      engine_ = nullptr;
    }
  };
  startVideoCall();  // statistics are now reported every 10 ms
  *armed = true;
  ASSERT_EQ(std::future_status::ready, threadEnded.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(nullptr, engine_);
  // A live count of zero shows the released engine object itself is gone, not only its thread.
  EXPECT_EQ(0, control().liveCount());
}

}  // namespace
}  // namespace doridoraz
