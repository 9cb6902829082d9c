/*
 * Tests the SDP reader with tables of readable and broken input: single candidate lines, whole
 * answers with session- and section-level attributes, candidates tied to their media sections, and
 * descriptions that break one rule each. SCOPED_TRACE names the failing row.
 */
#include "mediaengine/sdp_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace doridoraz {
namespace {

struct CandidateCase {
  const char* text;
  bool readable;
};
// Each refused row breaks one rule of readCandidate: the eighth word, the literal "typ", port 1 to
// 65535, component from 1, an unsigned priority, a wholly numeric port, or the "candidate:" start.
constexpr CandidateCase kCandidateCases[] = {
    {"candidate:1 1 udp 2130706431 127.0.0.1 5004 typ host", true},
    {"a=candidate:842163049 1 udp 1677729535 203.0.113.7 61000 typ srflx raddr 0.0.0.0 rport 0 generation 0", true},
    {"candidate:1 2 tcp 1 ::1 9 typ host tcptype active", true},
    {"candidate:1 1 udp 2130706431 127.0.0.1 5004", false},            // no type
    {"candidate:1 1 udp 2130706431 127.0.0.1 5004 type host", false},  // "typ" misspelt
    {"candidate:1 1 udp 2130706431 127.0.0.1 0 typ host", false},      // port 0
    {"candidate:1 1 udp 2130706431 127.0.0.1 65536 typ host", false},  // port out of range
    {"candidate:1 0 udp 2130706431 127.0.0.1 5004 typ host", false},   // component 0
    {"candidate:1 1 udp -5 127.0.0.1 5004 typ host", false},           // negative priority
    {"candidate:1 1 udp 1 127.0.0.1 50x4 typ host", false},            // port not a number
    {"1 1 udp 2130706431 127.0.0.1 5004 typ host", false},             // no "candidate:"
    {"", false},
};

TEST(SdpReaderTest, ReadsCandidatesAndRefusesBrokenOnes) {
  for (const CandidateCase& c : kCandidateCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.readable, readCandidate(c.text).has_value());
  }
  // Row 1 also checks that the "a=" prefix is stripped and that fields after the type are ignored.
  const auto srflx = readCandidate(kCandidateCases[1].text);
  ASSERT_TRUE(srflx);
  EXPECT_EQ("842163049", srflx->foundation);
  EXPECT_EQ(1677729535u, srflx->priority);
  EXPECT_EQ("203.0.113.7", srflx->address);
  EXPECT_EQ(61000, srflx->port);
  EXPECT_EQ("srflx", srflx->type);
}

// ice-ufrag sits before the media section and ice-pwd inside it, so both levels are read; the c=
// line is ignored, and the broken last candidate is skipped without refusing the answer.
constexpr const char* kAnswer =
    "v=0\n"
    "o=- 77 2 IN IP4 127.0.0.1\n"
    "s=-\n"
    "t=0 0\n"
    "a=ice-ufrag:sess\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
    "c=IN IP4 0.0.0.0\n"
    "a=mid:0\n"
    "a=ice-pwd:secretsecretsecretsecret\n"
    "a=fingerprint:sha-256 AA:BB\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 6000 typ host\n"
    "a=candidate:broken\n";

TEST(SdpReaderTest, ReadsSectionsCredentialsAndCandidatesOfAnAnswer) {
  const auto summary = readRemoteSdp(kAnswer);
  ASSERT_TRUE(summary);
  ASSERT_EQ(1u, summary->media.size());
  EXPECT_EQ("audio", summary->media[0].kind);
  EXPECT_EQ(9, summary->media[0].port);
  EXPECT_EQ("0", summary->media[0].mid);
  EXPECT_EQ("sess", summary->iceUfrag);
  EXPECT_EQ("secretsecretsecretsecret", summary->icePwd);
  EXPECT_EQ("sha-256 AA:BB", summary->fingerprint);
  // Only the well-formed candidate line of kAnswer is listed.
  ASSERT_EQ(1u, summary->candidates.size());
  EXPECT_EQ(6000, summary->candidates[0].port);
}

TEST(SdpReaderTest, CandidatesKnowTheSectionThatListsThem) {
  // A second section after kAnswer's audio one; its two candidates must point at index 1.
  const std::string sdp = std::string(kAnswer) +
                          "m=video 9 UDP/TLS/RTP/SAVPF 96\n"
                          "a=candidate:2 1 udp 2130706431 127.0.0.1 6002 typ host\n"
                          "a=candidate:3 1 udp 2130706431 127.0.0.1 6004 typ host\n";
  const auto summary = readRemoteSdp(sdp);
  ASSERT_TRUE(summary);
  std::vector<std::pair<uint16_t, size_t>> seen;
  for (const RemoteSdpCandidate& candidate : summary->candidates) {
    seen.emplace_back(candidate.port, candidate.mediaIndex);
  }
  // 6000 stays with the audio section at index 0; order follows the text.
  EXPECT_EQ((std::vector<std::pair<uint16_t, size_t>>{{6000, 0}, {6002, 1}, {6004, 1}}), seen);
}

struct BrokenSdpCase {
  const char* why;
  const char* sdp;
};
// Rows fail on: no line at all, a line without '=', "v=0" not first, missing o= or t= before m=,
// no m= line, an m= line under four words, port 70000 above uint16_t, and a trailing line with no
// type.
const BrokenSdpCase kBrokenSdp[] = {
    {"empty", ""},
    {"not SDP", "hello"},
    {"no version first", "o=- 1 1 IN IP4 127.0.0.1\r\nv=0\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n"},
    {"no origin before media", "v=0\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n"},
    {"no timing before media", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nm=audio 9 RTP/AVP 0\r\n"},
    {"no media", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"},
    {"short media line", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9\r\n"},
    {"bad port", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 70000 RTP/AVP 0\r\n"},
    {"line without type", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\ngarbage\r\n"},
};

TEST(SdpReaderTest, RefusesTextThatIsNotASessionDescription) {
  for (const BrokenSdpCase& c : kBrokenSdp) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(readRemoteSdp(c.sdp).has_value());
  }
}

}  // namespace
}  // namespace doridoraz
