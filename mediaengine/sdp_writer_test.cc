/*
 * Checks writeLocalSdp's line layout for a bundled audio-and-video offer and for an audio-only
 * answer. It also reads the written offer back through readRemoteSdp, checks the exact
 * hostCandidate text, and checks the shape of fresh LocalIdentity values. Lines are split with
 * sdpLines and found by prefix with the local find helper. Most assertions therefore depend on
 * line order rather than exact positions, except the session lines, which are checked at indices 0
 * to 4.
 */
#include "mediaengine/sdp_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mediaengine/local_identity.h"
#include "mediaengine/sdp_reader.h"
#include "testing/mediaengine/standin_test_support.h"

namespace doridoraz {
namespace {

// The index of the first line that starts with prefix at or after from; -1 when none.
int find(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (lines[i].rfind(prefix, 0) == 0) {
      return i;
    }
  }
  return -1;
}

// Builds an offer, since isOffer keeps its default true, on port 40404 with one host candidate for
// that same port, like the single candidate the engine writes.
LocalSdpParams offerParams(bool withVideo) {
  LocalSdpParams params;
  params.identity = makeLocalIdentity();
  params.withVideo = withVideo;
  params.port = 40404;
  params.candidates.push_back(hostCandidate(40404, params.identity.iceUfrag));
  return params;
}

TEST(SdpWriterTest, OfferHasSessionLinesThenBundledAudioAndVideoSections) {
  const LocalSdpParams params = offerParams(true);
  const std::vector<std::string> lines = sdpLines(writeLocalSdp(params));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("v=0", lines[0]);
  // The session id is random, so only its digits are checked; 2 is LocalSdpParams's default
  // sessionVersion.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(o=- \d+ 2 IN IP4 127\.0\.0\.1)"))) << lines[1];
  EXPECT_EQ("s=-", lines[2]);
  EXPECT_EQ("t=0 0", lines[3]);
  EXPECT_EQ(4, find(lines, "a=group:BUNDLE 0 1"));

  const int audio = find(lines, "m=audio ");
  const int video = find(lines, "m=video ");
  // Audio must come after the five session lines and video after audio, or the section slicing
  // below would go out of order.
  ASSERT_GT(audio, 4);
  ASSERT_GT(video, audio);
  EXPECT_EQ("m=audio 40404 UDP/TLS/RTP/SAVPF 111 0 8 126", lines[audio]);
  EXPECT_EQ("m=video 40404 UDP/TLS/RTP/SAVPF 96 97 102", lines[video]);
  EXPECT_EQ("c=IN IP4 127.0.0.1", lines[audio + 1]);
  EXPECT_EQ("c=IN IP4 127.0.0.1", lines[video + 1]);

  // Every section carries the transport lines; only the first lists the candidate.
  for (const auto& [start, end, mid] :
       {std::tuple{audio, video, "0"}, std::tuple{video, static_cast<int>(lines.size()), "1"}}) {
    SCOPED_TRACE(mid);
    const std::vector<std::string> section(lines.begin() + start, lines.begin() + end);
    EXPECT_NE(-1, find(section, "a=ice-ufrag:" + params.identity.iceUfrag));
    EXPECT_NE(-1, find(section, "a=ice-pwd:" + params.identity.icePwd));
    EXPECT_NE(-1, find(section, "a=setup:actpass"));
    EXPECT_NE(-1, find(section, std::string("a=mid:") + mid));
    EXPECT_NE(-1, find(section, "a=rtcp-mux"));
    const int fingerprint = find(section, "a=fingerprint:");
    ASSERT_NE(-1, fingerprint);
    // A SHA-256 fingerprint is 32 bytes, written as 32 uppercase hex pairs joined by colons.
    EXPECT_TRUE(
        std::regex_match(section[fingerprint], std::regex("a=fingerprint:sha-256 [0-9A-F]{2}(:[0-9A-F]{2}){31}")))
        << section[fingerprint];
  }
  // The candidate sits right after the c= line, at audio + 2, because writeTransportLines writes
  // it before the ICE lines; a search starting at video must find none.
  EXPECT_EQ(audio + 2, find(lines, "a=candidate:"));
  EXPECT_EQ(-1, find(lines, "a=candidate:", video));
  EXPECT_NE(-1, find(lines, "a=rtpmap:111 opus/48000/2"));
  EXPECT_NE(-1, find(lines, "a=rtpmap:96 VP8/90000", video));

  // What we write, we read back.
  const auto summary = readRemoteSdp(writeLocalSdp(params));
  ASSERT_TRUE(summary);
  ASSERT_EQ(2u, summary->media.size());
  EXPECT_EQ("audio", summary->media[0].kind);
  EXPECT_EQ("1", summary->media[1].mid);
  ASSERT_EQ(1u, summary->candidates.size());
  EXPECT_EQ(40404, summary->candidates[0].port);
}

TEST(SdpWriterTest, AudioOnlyAnswerHasOneSectionAndTakesTheActiveRole) {
  LocalSdpParams params = offerParams(false);
  params.isOffer = false;
  const std::vector<std::string> lines = sdpLines(writeLocalSdp(params));
  EXPECT_NE(-1, find(lines, "a=group:BUNDLE 0"));
  // The second check rules out "0 1", because "a=group:BUNDLE 0" is also a prefix of that line.
  EXPECT_EQ(-1, find(lines, "a=group:BUNDLE 0 1"));
  EXPECT_NE(-1, find(lines, "m=audio 40404 "));
  EXPECT_EQ(-1, find(lines, "m=video"));
  EXPECT_NE(-1, find(lines, "a=setup:active"));
  EXPECT_EQ(-1, find(lines, "a=setup:actpass"));
}

TEST(SdpWriterTest, HostCandidateNamesTheLoopbackAddressAndPort) {
  const std::string candidate = hostCandidate(5004, "Ab3+");
  // 2130706431 is kHostPriority, and the ufrag comes through unchanged, including its '+'.
  EXPECT_EQ("candidate:1 1 udp 2130706431 127.0.0.1 5004 typ host generation 0 ufrag Ab3+", candidate);
  const auto read = readCandidate(candidate);
  ASSERT_TRUE(read);
  EXPECT_EQ("127.0.0.1", read->address);
  EXPECT_EQ(5004, read->port);
  EXPECT_EQ("host", read->type);
}

TEST(LocalIdentityTest, IsFreshAndUsesIceCharacters) {
  const LocalIdentity first = makeLocalIdentity();
  const LocalIdentity second = makeLocalIdentity();
  const std::regex iceChars("[A-Za-z0-9+/]+");
  // The ufrag must be 8 characters and the password 24, both drawn only from letters, digits, '+'
  // and '/'.
  EXPECT_EQ(8u, first.iceUfrag.size());
  EXPECT_EQ(24u, first.icePwd.size());
  EXPECT_TRUE(std::regex_match(first.iceUfrag, iceChars));
  EXPECT_TRUE(std::regex_match(first.icePwd, iceChars));
  EXPECT_TRUE(std::regex_match(first.cname, iceChars));
  EXPECT_NE(first.audioSsrc, first.videoSsrc);
  // The session id must be positive and below 2^62.
  EXPECT_GT(first.sessionId, 0u);
  EXPECT_LT(first.sessionId, uint64_t{1} << 62);
  // Two calls must differ in password and fingerprint, so each identity is generated afresh.
  EXPECT_NE(first.icePwd, second.icePwd);
  EXPECT_NE(first.fingerprint, second.fingerprint);
}

}  // namespace
}  // namespace doridoraz
