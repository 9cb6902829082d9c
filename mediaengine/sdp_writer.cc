/*
 * Builds the local SDP text line by line. SdpText collects CRLF-terminated lines. writeLocalSdp
 * writes the session lines and the bundle group, then passes the same builder to the audio section
 * and, when params.withVideo is set, to the video section. Both sections call writeTransportLines,
 * so they share the ICE credentials, fingerprint and setup role, but only the audio section passes
 * withCandidates, so candidates appear once. hostCandidate makes the candidate text that callers
 * put into params.candidates before writing.
 */
#include "mediaengine/sdp_writer.h"

#include <string_view>
#include <utility>

namespace doridoraz {

namespace {

// The highest host priority for component 1: type preference 126, local preference 65535.
constexpr uint32_t kHostPriority = (126u << 24) | (65535u << 8) | (256u - 1u);
// The video section's media id follows kAudioMediaId in the bundle group, so the group reads "0 1"
// when video is on.
constexpr const char* kVideoMid = "1";

// line() appends the text plus CRLF and returns the builder for chaining. take() moves the text
// out and leaves the builder's contents unspecified, so call it once, last.
class SdpText {
 public:
  SdpText& line(std::string_view text) {
    text_.append(text);
    text_.append("\r\n");
    return *this;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The lines that every media section carries: connection, transport security and ICE, its id and direction.
void writeTransportLines(SdpText& sdp, const LocalSdpParams& params, const char* mid, bool withCandidates) {
  sdp.line(std::string("c=IN IP4 ") + kLocalAddress);
  // The candidates and the closing end-of-candidates line are written only when asked for; the
  // bundled sections after the first share them.
  if (withCandidates) {
    for (const std::string& candidate : params.candidates) {
      sdp.line("a=" + candidate);
    }
    sdp.line("a=end-of-candidates");
  }
  sdp.line("a=ice-ufrag:" + params.identity.iceUfrag);
  sdp.line("a=ice-pwd:" + params.identity.icePwd);
  sdp.line("a=fingerprint:sha-256 " + params.identity.fingerprint);
  // An offer leaves the DTLS role open with actpass; an answer fixes this side to active.
  sdp.line(params.isOffer ? "a=setup:actpass" : "a=setup:active");
  sdp.line(std::string("a=mid:") + mid);
  sdp.line("a=sendrecv");
  sdp.line("a=rtcp-mux");
}

void writeSource(SdpText& sdp, uint32_t ssrc, const std::string& cname) {
  sdp.line("a=ssrc:" + std::to_string(ssrc) + " cname:" + cname);
}

void writeAudioSection(SdpText& sdp, const LocalSdpParams& params) {
  // The payload list in the m-line must match the rtpmap lines below: 111 Opus, 0 PCMU, 8 PCMA,
  // 126 telephone events.
  sdp.line("m=audio " + std::to_string(params.port) + " UDP/TLS/RTP/SAVPF 111 0 8 126");
  writeTransportLines(sdp, params, kAudioMediaId, true);
  sdp.line("a=rtpmap:111 opus/48000/2");
  sdp.line("a=rtcp-fb:111 transport-cc");
  sdp.line("a=fmtp:111 minptime=10;useinbandfec=1");
  sdp.line("a=rtpmap:0 PCMU/8000");
  sdp.line("a=rtpmap:8 PCMA/8000");
  sdp.line("a=rtpmap:126 telephone-event/8000");
  writeSource(sdp, params.identity.audioSsrc, params.identity.cname);
}

void writeVideoSection(SdpText& sdp, const LocalSdpParams& params) {
  // 97 is retransmission for VP8 through apt=96, and 102 is H.264; each must keep its rtpmap line.
  sdp.line("m=video " + std::to_string(params.port) + " UDP/TLS/RTP/SAVPF 96 97 102");
  writeTransportLines(sdp, params, kVideoMid, false);
  sdp.line("a=rtpmap:96 VP8/90000");
  sdp.line("a=rtcp-fb:96 nack");
  sdp.line("a=rtcp-fb:96 nack pli");
  sdp.line("a=rtcp-fb:96 ccm fir");
  sdp.line("a=rtpmap:97 rtx/90000");
  sdp.line("a=fmtp:97 apt=96");
  sdp.line("a=rtpmap:102 H264/90000");
  sdp.line("a=rtcp-fb:102 nack");
  sdp.line("a=rtcp-fb:102 nack pli");
  sdp.line("a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  writeSource(sdp, params.identity.videoSsrc, params.identity.cname);
}

}  // namespace

std::string writeLocalSdp(const LocalSdpParams& params) {
  SdpText sdp;
  sdp.line("v=0");
  sdp.line("o=- " + std::to_string(params.identity.sessionId) + " " + std::to_string(params.sessionVersion) +
           " IN IP4 " + kLocalAddress);
  sdp.line("s=-");
  sdp.line("t=0 0");
  // With video the group lists "0 1"; without it, only "0".
  sdp.line(std::string("a=group:BUNDLE ") + kAudioMediaId + (params.withVideo ? std::string(" ") + kVideoMid : ""));
  sdp.line("a=msid-semantic: WMS");
  writeAudioSection(sdp, params);
  if (params.withVideo) {
    writeVideoSection(sdp, params);
  }
  return sdp.take();
}

// The priority is always kHostPriority, which evaluates to 2130706431. The foundation and
// component are both 1, and the ufrag is passed through unchanged.
std::string hostCandidate(uint16_t port, const std::string& iceUfrag) {
  return "candidate:1 1 udp " + std::to_string(kHostPriority) + " " + kLocalAddress + " " + std::to_string(port) +
         " typ host generation 0 ufrag " + iceUfrag;
}

}  // namespace doridoraz
