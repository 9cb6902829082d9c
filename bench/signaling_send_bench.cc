// Engine messages sent per second through the signaling channel's whole send path (stamp, styled JSON, zlib,
// hand-off to the event handler, the analytics record and the engine log lines it writes, here to the log callback;
// also with no log sink), beside the same bytes through zlib alone with the same settings: one stream reset between
// messages, as the codec keeps it (the headline), and a fresh stream per message. Prints the ratios for each
// message (of the medians with --benchmark_repetitions); the send path should cost at most 1.5 times zlib on a
// reset stream.
// Run: signaling_send_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/VexoEngineHooks.h"
#include "engine/outgoing_message.h"
#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr.h"
#include "testing/engine/quiet_engine_events.h"

namespace {

using namespace doridoraz;

// Keeps a copy of every handed-off message, as the bridge's manager does.
class CopyingEventHandler final : public QuietEngineEvents {
 public:
  void onSendingSignalingMessage(const std::string& api, const std::string& channelId, const std::string& seqId,
                                 const std::string& fansId, const uint8_t* data, int length) override {
    lastApi = api;
    lastChannelId = channelId;
    lastSeqId = seqId;
    lastFansId = fansId;
    lastBytes.assign(data, data + length);
  }
  std::string lastApi, lastChannelId, lastSeqId, lastFansId;
  std::vector<uint8_t> lastBytes;
};

// The device whose messages are sent.
VexoSignalingChannelConfig sender() {
  VexoSignalingChannelConfig config;
  config.appkey = "5f8e2c7d9a1b4e3f";
  config.userId = "user-10086";
  config.deviceId = "user-10086";
  config.carriers = "china_mobile";
  config.model = "Model12,1";
  config.platform = "iOS";
  config.os = "iPhone OS";
  config.osVersion = "16.1";
  config.sdkVersion = "2.0.4";
  config.serviceName = "norvel";
  return config;
}

Json::Value joinChannelMessage() {
  Json::Value data;
  data["channelId"] = "9b2f6a4c8e1d3f5a7c9e0b2d4f6a8c1e";
  data["callType"] = "chat";
  data["allowVideo"] = 1;
  data["outerBizId"] = "";
  data["creator"] = 1;
  data["queryUser"] = 0;
  data["videoConfig"]["width"] = 360;
  data["videoConfig"]["height"] = 640;
  data["videoConfig"]["fps"] = 20;
  data["userInfo"] = identityObject(sender(), "WiFi");
  data["userInfo"]["role"] = 0;
  data["userInfo"]["broadcaster"] = false;
  return outgoingMessage("joinChannel", data, sender());
}

// A browser's offer for audio and video of about 2 KB as it is sent, unpadded (blanks would compress to nothing and
// flatter the ratio), with three host candidates.
Json::Value sdpCandidateMessage() {
  const std::string sdp =
      "v=0\r\n"
      "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
      "s=-\r\n"
      "t=0 0\r\n"
      "a=group:BUNDLE 0 1\r\n"
      "a=extmap-allow-mixed\r\n"
      "a=msid-semantic: WMS 7b1c2d3e\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111 9 0 8 13 110 126\r\n"
      "c=IN IP4 0.0.0.0\r\n"
      "a=rtcp:9 IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:Fq3b\r\n"
      "a=ice-pwd:3nLq8zB2vYp0mXr7Hk1sTd9c\r\n"
      "a=ice-options:trickle\r\n"
      "a=fingerprint:sha-256 6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:"
      "DD:8C:66:A5:8E:50:55:EA:8C:D3:B6:5C:09:5E:D6:BC\r\n"
      "a=setup:actpass\r\n"
      "a=mid:0\r\n"
      "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
      "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
      "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
      "a=sendrecv\r\n"
      "a=msid:7b1c2d3e 4f5a6b7c\r\n"
      "a=rtcp-mux\r\n"
      "a=rtpmap:111 opus/48000/2\r\n"
      "a=rtcp-fb:111 transport-cc\r\n"
      "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
      "a=rtpmap:9 G722/8000\r\n"
      "a=rtpmap:0 PCMU/8000\r\n"
      "a=rtpmap:8 PCMA/8000\r\n"
      "a=rtpmap:13 CN/8000\r\n"
      "a=rtpmap:110 telephone-event/48000\r\n"
      "a=rtpmap:126 telephone-event/8000\r\n"
      "a=ssrc:1001 cname:Qx9Zk2LmP4rT8vWy\r\n"
      "a=ssrc:1001 msid:7b1c2d3e 4f5a6b7c\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\n"
      "c=IN IP4 0.0.0.0\r\n"
      "a=rtcp:9 IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:Fq3b\r\n"
      "a=ice-pwd:3nLq8zB2vYp0mXr7Hk1sTd9c\r\n"
      "a=ice-options:trickle\r\n"
      "a=fingerprint:sha-256 6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CC:87:32:BE:"
      "DD:8C:66:A5:8E:50:55:EA:8C:D3:B6:5C:09:5E:D6:BC\r\n"
      "a=setup:actpass\r\n"
      "a=mid:1\r\n"
      "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
      "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
      "a=sendrecv\r\n"
      "a=msid:7b1c2d3e 8d9e0f1a\r\n"
      "a=rtcp-mux\r\n"
      "a=rtcp-rsize\r\n"
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtcp-fb:96 transport-cc\r\n"
      "a=rtcp-fb:96 ccm fir\r\n"
      "a=rtcp-fb:96 nack\r\n"
      "a=rtcp-fb:96 nack pli\r\n"
      "a=rtpmap:97 rtx/90000\r\n"
      "a=fmtp:97 apt=96\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=rtcp-fb:102 transport-cc\r\n"
      "a=rtcp-fb:102 ccm fir\r\n"
      "a=rtcp-fb:102 nack\r\n"
      "a=rtcp-fb:102 nack pli\r\n"
      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtpmap:103 rtx/90000\r\n"
      "a=fmtp:103 apt=102\r\n"
      "a=ssrc-group:FID 2001 2002\r\n"
      "a=ssrc:2001 cname:Qx9Zk2LmP4rT8vWy\r\n"
      "a=ssrc:2001 msid:7b1c2d3e 8d9e0f1a\r\n"
      "a=ssrc:2002 cname:Qx9Zk2LmP4rT8vWy\r\n"
      "a=ssrc:2002 msid:7b1c2d3e 8d9e0f1a\r\n";
  Json::Value data;
  data["channelId"] = "9b2f6a4c8e1d3f5a7c9e0b2d4f6a8c1e";
  data["userInfo"]["appkey"] = "5f8e2c7d9a1b4e3f";
  data["userInfo"]["userId"] = "user-10086";
  data["userInfo"]["deviceId"] = "user-10086";
  data["sdp"]["type"] = "offer";
  data["sdp"]["sdp"] = sdp;
  for (int i = 0; i < 3; ++i) {
    Json::Value candidate;
    candidate["id"] = i == 0 ? "0" : "1";
    candidate["label"] = i == 0 ? 0 : 1;
    candidate["candidate"] = "candidate:84215" + std::to_string(i) + " 1 udp 2122260223 192.168.1." +
                             std::to_string(20 + i) + " 5" + std::to_string(4000 + i) +
                             " typ host generation 0 network-id 1";
    data["candidates"].append(candidate);
  }
  return outgoingMessage("sdpCandidate", data, sender());
}

// Log lines go to the callback, as in the library (the console would make this a benchmark of the terminal), or,
// with logSinks false, nowhere, to show what the lines cost.
void setUpEngine(bool logSinks) {
  installVexoEngineHooks();
  VexoPlatform::update([](VexoPlatformHooks& hooks) {
    hooks.on_vexo_log_callback = [](uint32_t, const std::string& line) { benchmark::DoNotOptimize(line.data()); };
  });
  VexoSetConsoleLogSwitch(false);
  vexo_set_logcallback_available(logSinks);
}

void sendPath(benchmark::State& state, const Json::Value& message, bool logSinks) {
  setUpEngine(logSinks);
  CopyingEventHandler handler;
  VexoSignalingChannelMgr channel(&handler);
  channel.init("lvcslsh3", "user-10086", "user-10086");
  // The channel only replaces "seqId", so one message serves every round, as a fresh one would.
  Json::Value sent = message;
  for (auto _ : state) {
    if (channel.sendMessage(sent) != VexoSignalingChannelMgr::kSent) {
      state.SkipWithError("not sent");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["compressed_bytes"] = static_cast<double>(handler.lastBytes.size());
}

// The styled texts the send path compresses for message: the same message under successive sequence ids. A run
// over one identical text would let the processor learn deflate's branches and understate zlib's cost by a fifth;
// the send path never compresses the same text twice.
std::vector<std::string> stampedTexts(const Json::Value& message) {
  constexpr int kTexts = 4096;
  std::vector<std::string> texts;
  Json::Value stamped = message;
  for (int counter = 1; counter <= kTexts; ++counter) {
    stamped["seqId"] = std::to_string(1'700'000'000'000 + counter / 16) + std::to_string(counter);
    texts.push_back(stamped.toStyledString());
  }
  return texts;
}

// Compresses text on stream (set up for level 9, window 15, memory level 9) in one call.
bool deflateOnce(z_stream& stream, const std::string& text, std::vector<uint8_t>& out) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const bool ended = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  benchmark::DoNotOptimize(stream.total_out);
  return ended;
}

// zlib as a caller without a codec of its own would use it: a stream set up and ended for every message.
void zlibAlone(benchmark::State& state, const Json::Value& message) {
  const auto texts = stampedTexts(message);
  std::vector<uint8_t> out(compressBound(texts.back().size()) + 64);
  size_t next = 0;
  for (auto _ : state) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    if (!deflateOnce(stream, texts[next++ % texts.size()], out)) {
      state.SkipWithError("deflate failed");
    }
    deflateEnd(&stream);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["text_bytes"] = static_cast<double>(texts.back().size());
}

// zlib with one stream reset between messages, as the send path's codec keeps it per thread: the difference from
// the send path is what stamping, writing, logging and handing off cost.
void zlibResetStream(benchmark::State& state, const Json::Value& message) {
  const auto texts = stampedTexts(message);
  std::vector<uint8_t> out(compressBound(texts.back().size()) + 64);
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
  size_t next = 0;
  for (auto _ : state) {
    deflateReset(&stream);
    if (!deflateOnce(stream, texts[next++ % texts.size()], out)) {
      state.SkipWithError("deflate failed");
    }
  }
  deflateEnd(&stream);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Remembers each benchmark's time per message (the median when repeated), to print the ratios after the table.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !medians.count(name)) {
        nsPerMessage[name] = run.GetAdjustedRealTime();
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::set<std::string> medians;
  std::map<std::string, double> nsPerMessage;
};

}  // namespace

int main(int argc, char** argv) {
  // zlib's state (some 400 KB) would otherwise come from fresh pages or reused ones depending on what ran before,
  // which swings "zlib alone" by a factor of three. Kept on the heap and never handed back to the system, it is at
  // its fastest, so the ratio errs on the strict side.
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  const Json::Value join = joinChannelMessage();
  const Json::Value sdp = sdpCandidateMessage();
  for (const auto& [api, message] : {std::pair{"joinChannel", &join}, std::pair{"sdpCandidate", &sdp}}) {
    benchmark::RegisterBenchmark((std::string("send_path/") + api).c_str(), sendPath, *message, true);
    benchmark::RegisterBenchmark((std::string("send_path_no_log_sinks/") + api).c_str(), sendPath, *message, false);
    benchmark::RegisterBenchmark((std::string("zlib_alone/") + api).c_str(), zlibAlone, *message);
    benchmark::RegisterBenchmark((std::string("zlib_reset_stream/") + api).c_str(), zlibResetStream, *message);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& ns = reporter.nsPerMessage;
  for (const char* api : {"joinChannel", "sdpCandidate"}) {
    const std::string name(api);
    if (ns.count("send_path/" + name) && ns.count("zlib_alone/" + name) && ns.count("zlib_reset_stream/" + name)) {
      const double send = ns["send_path/" + name];
      std::printf(
          "%-12s send path / zlib on a reset stream = %.2f (aim: at most 1.50); send path / zlib with a fresh stream "
          "= %.2f\n",
          api, send / ns["zlib_reset_stream/" + name], send / ns["zlib_alone/" + name]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
