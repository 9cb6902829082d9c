/*
 * Checks how the received-message models read JSON. It covers the integer, flag, text and list
 * readings of BodyModel fields, how BodyModel removes duplicate participants and bounds its lists,
 * when InfoModel takes its body, from and to parts, and how Participant and StatisticModel read
 * and write values. Most tests parse a literal and compare fields. The list-bound test installs a
 * RecordingLogStore and runs a MockTimeEnvironment until idle, so the queued log line about cut
 * lists reaches the store before lines are counted.
 */
#include "signaling/InfoModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "signaling/StatisticModel.h"
#include "testing/json_literal.h"
#include "testing/mock_time.h"
#include "testing/recording_log_store.h"

namespace doridoraz {
namespace {

// The integer reading of a body field, for each kind of value a server might send.
struct IntegerCase {
  // The literal text placed as the field's value, not a whole dictionary.
  const char* json;
  int64_t expected;
};

// Each literal is tried under four keys, so one reading must hold for timestamp, sequence,
// logUploadType and partnerId alike.
TEST(BodyModelTest, IntegerFieldsReadNumbersFlagsAndDigitTexts) {
  // Fractions truncate toward zero (2.9 gives 2, -2.9 gives -2). Texts give their leading digits
  // after spaces ("  42abc" gives 42), and texts without digits give 0. Values past the int64
  // range clamp to INT64_MAX or INT64_MIN, whether they arrive as numbers or texts.
  const IntegerCase cases[] = {
      {"12", 12},
      {"-7", -7},
      {"2.9", 2},
      {"-2.9", -2},
      {"true", 1},
      {"\"1700000000123\"", 1700000000123},
      {"\"  42abc\"", 42},
      {"\"-15\"", -15},
      {"\"abc\"", 0},
      {"\"\"", 0},
      {"null", 0},
      {"[1]", 0},
      {"{\"a\":1}", 0},
      {"18446744073709551615", INT64_MAX},
      {"\"99999999999999999999\"", INT64_MAX},
      {"\"-99999999999999999999\"", INT64_MIN},
      {"1e300", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    for (const char* key : {"timestamp", "sequence", "logUploadType", "partnerId"}) {
      const BodyModel body(parseJsonLiteral(std::string("{\"") + key + "\":" + c.json + "}"));
      // Any key not matched by the first three conditions falls through to logUploadType.
      const int64_t read = std::string(key) == "timestamp"   ? body.timestamp
                           : std::string(key) == "sequence"  ? body.sequence
                           : std::string(key) == "partnerId" ? body.partnerId
                                                             : body.logUploadType;
      EXPECT_EQ(c.expected, read) << key;
    }
  }
  // A missing field reads as zero, the same as null.
  EXPECT_EQ(0, BodyModel(parseJsonLiteral("{}")).sequence);
}

struct FlagCase {
  const char* json;
  bool expected;
};

// The same literal goes under muted and isCaller. "YES" and "true" are true, and so is a text with
// a nonzero leading number after spaces or a sign (" 007", "-1"). "no", "0" and the empty text are
// false. The number 0.5 is true. Null, arrays and objects are false.
TEST(BodyModelTest, FlagsTakeTheBooleanReading) {
  const FlagCase cases[] = {
      {"true", true},    {"false", false},   {"1", true},       {"0", false},      {"0.5", true},
      {"\"YES\"", true}, {"\"true\"", true}, {"\"no\"", false}, {"\"0\"", false},  {"\" 007\"", true},
      {"\"-1\"", true},  {"\"\"", false},    {"null", false},   {"[true]", false}, {"{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const BodyModel body(parseJsonLiteral(std::string("{\"muted\":") + c.json + ",\"isCaller\":" + c.json + "}"));
    EXPECT_EQ(c.expected, body.muted);
    EXPECT_EQ(c.expected, body.isCaller);
  }
}

// cause and causeCode take only texts, so 12 and "5" leave them missing. version takes the integer
// reading, so 3.7 gives 3. fileKey is absent and stays missing.
TEST(BodyModelTest, TextsAndNumbersOfAnotherTypeReadAsMissing) {
  const BodyModel body(parseJsonLiteral(R"({"cause": 12, "uuid": null, "mediaSignal": ["x"], "causeCode": "5",
                                 "version": 3.7, "channelId": "C-1", "code": "403"})"));
  EXPECT_FALSE(body.cause);
  EXPECT_FALSE(body.uuid);
  EXPECT_FALSE(body.mediaSignal);
  EXPECT_FALSE(body.causeCode);
  EXPECT_EQ(3, body.version);
  EXPECT_EQ("C-1", body.channelId);
  EXPECT_EQ("403", body.code);
  EXPECT_FALSE(body.fileKey);
}

// In the list form, the number 7 is skipped, and the second A is dropped even though its keys come
// in another order. The object form fills only participant, and a text fills neither field.
TEST(BodyModelTest, PeerInfosListKeepsDistinctParticipantsAndObjectGivesOne) {
  const BodyModel list(parseJsonLiteral(R"({"peerInfos": [{"uuid": "A", "rtcId": "a"}, {"uuid": "B"}, 7,
                                                {"rtcId": "a", "uuid": "A"}, {"uuid": "C"}]})"));
  ASSERT_TRUE(list.participantArray);
  ASSERT_EQ(3u, list.participantArray->size());
  // Kept entries stay in the order they first appear.
  EXPECT_EQ("A", (*list.participantArray)[0].uuid);
  EXPECT_EQ("B", (*list.participantArray)[1].uuid);
  EXPECT_EQ("C", (*list.participantArray)[2].uuid);
  EXPECT_FALSE(list.participant);

  const BodyModel one(parseJsonLiteral(R"({"peerInfos": {"uuid": "P", "mute": 1}})"));
  EXPECT_FALSE(one.participantArray);
  ASSERT_TRUE(one.participant);
  EXPECT_EQ("P", one.participant->uuid);
  EXPECT_TRUE(one.participant->isMute);

  const BodyModel neither(parseJsonLiteral(R"({"peerInfos": "P"})"));
  EXPECT_FALSE(neither.participantArray);
  EXPECT_FALSE(neither.participant);
}

// A room's members are known by their uuid: the first dictionary with a uuid stands for every later one.
TEST(BodyModelTest, PeerInfosKeepsOneParticipantPerUuid) {
  // Entries without a uuid also count as one participant: of x and y, only x stays, at index 2.
  const BodyModel list(parseJsonLiteral(R"({"peerInfos": [{"uuid": "A", "rtcId": "a"}, {"uuid": "B"},
                                                {"uuid": "A", "rtcId": "a2"}, {"rtcId": "x"}, {"rtcId": "y"},
                                                {"uuid": "B", "mute": 1}]})"));
  ASSERT_TRUE(list.participantArray);
  ASSERT_EQ(3u, list.participantArray->size());
  // The first A is kept, so rtcId is "a", not "a2".
  EXPECT_EQ("a", (*list.participantArray)[0].rtcId);
  // The first B is kept, so the later mute of 1 is ignored.
  EXPECT_FALSE((*list.participantArray)[1].isMute);
  EXPECT_EQ("x", (*list.participantArray)[2].rtcId);
}

// A list is read up to its bound, which no real message reaches; what lies past it is dropped, and one log line
// for the body names every list cut.
TEST(BodyModelTest, ListsKeepTheirFirstEntriesUpToTheirBound) {
  // The environment runs the global pool that carries log lines to the installed store.
  MockTimeEnvironment env;
  const std::shared_ptr<RecordingLogStore> logs = RecordingLogStore::install();
  struct Case {
    const char* key;
    size_t entries;
    size_t kept;
  };
  // The bound is 64 for iceServer and otherCalleeInfos and 4096 for peerInfos. Each list is tried
  // at its bound and one past it.
  constexpr Case kCases[] = {{"iceServer", 64, 64},        {"iceServer", 65, 64},     {"otherCalleeInfos", 64, 64},
                             {"otherCalleeInfos", 65, 64}, {"peerInfos", 4096, 4096}, {"peerInfos", 4097, 4096}};
  const auto keptOf = [](const BodyModel& body, const std::string& key) {
    // participantArray is optional, so an absent list counts as zero entries.
    return key == "iceServer"          ? body.iceModelArray.size()
           : key == "otherCalleeInfos" ? body.otherCalleeInfos.size()
                                       : body.participantArray.value_or(std::vector<Participant>{}).size();
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.entries));
    Json::Value dictionary(Json::objectValue);
    for (size_t n = 0; n < c.entries; ++n) {
      Json::Value entry(Json::objectValue);
      entry["uuid"] = "U-" + std::to_string(n);
      // Each entry carries both a uuid and a uri, so one shape serves all three keys. The uuids
      // are distinct, so no peerInfos entry is removed as a duplicate.
      entry["uri"] = "turn:10.0.0." + std::to_string(n);
      dictionary[c.key].append(std::move(entry));
    }
    // Lines counted before parsing, so only lines added by this body are compared.
    const size_t logged = logs->lines().size();
    const BodyModel body(dictionary);
    // Lets the queued log hand-off reach the store.
    env.runUntilIdle();
    EXPECT_EQ(c.kept, keptOf(body, c.key));
    const std::string last = "U-" + std::to_string(c.kept - 1);
    // The kept entries are the first ones: with 65 entries, U-0 to U-63 stay, so the last kept
    // uuid is U-63.
    EXPECT_TRUE(c.key != std::string("peerInfos") || body.participantArray->back().uuid == last);
    EXPECT_TRUE(c.key != std::string("otherCalleeInfos") || body.otherCalleeInfos.back().uuid == last);
    const std::string cut =
        std::string(c.key) + " kept the first " + std::to_string(c.kept) + " of " + std::to_string(c.entries);
    // Exactly one new line when a list is cut, and none when a list sits at its bound.
    EXPECT_EQ(logged + (c.entries > c.kept ? 1 : 0), logs->lines().size());
    EXPECT_EQ(c.entries > c.kept ? 1u : 0u,
              logs->linesContaining("Dropped the entries of a received body's lists past their bounds: " + cut).size());
  }

  // Two lists cut in one body give a single line that names both, iceServer first, each as 64 of
  // 70.
  Json::Value both(Json::objectValue);
  for (int n = 0; n < 70; ++n) {
    // Empty dictionaries still count as entries toward the bound.
    both["iceServer"].append(Json::Value(Json::objectValue));
    both["otherCalleeInfos"].append(Json::Value(Json::objectValue));
  }
  const size_t logged = logs->lines().size();
  (void)BodyModel(both);
  env.runUntilIdle();
  ASSERT_EQ(logged + 1, logs->lines().size());
  EXPECT_NE(std::string::npos, logs->lines().back().text.find(
                                   "iceServer kept the first 64 of 70, otherCalleeInfos kept the first 64 of 70"));
}

TEST(BodyModelTest, ListsAreAlwaysMadeAndSkipWhatIsNotADictionary) {
  // Without the keys, the lists are empty vectors, not missing values.
  const BodyModel empty(parseJsonLiteral(R"({"uuid": "U"})"));
  EXPECT_TRUE(empty.iceModelArray.empty());
  EXPECT_TRUE(empty.otherCalleeInfos.empty());

  // "stun:x" is skipped because it is not a dictionary. {"uri": 5} is kept with its uri missing.
  // The null in otherCalleeInfos is skipped. A text calleeInfo leaves that field missing.
  const BodyModel full(parseJsonLiteral(R"({"iceServer": [{"uri": "turn:10.0.0.1", "username": "u", "credential": "c"},
                                               "stun:x", {"uri": 5}],
                                 "otherCalleeInfos": [{"rtcId": "b"}, null, {"rtcId": "c"}],
                                 "callerInfo": {"rtcId": "caller"}, "calleeInfo": "nobody"})"));
  ASSERT_EQ(2u, full.iceModelArray.size());
  EXPECT_EQ("turn:10.0.0.1", full.iceModelArray[0].uri);
  EXPECT_EQ("c", full.iceModelArray[0].credential);
  EXPECT_FALSE(full.iceModelArray[1].uri);
  ASSERT_EQ(2u, full.otherCalleeInfos.size());
  EXPECT_EQ("c", full.otherCalleeInfos[1].rtcId);
  ASSERT_TRUE(full.callerInfo);
  EXPECT_EQ("caller", full.callerInfo->rtcId);
  EXPECT_FALSE(full.calleeInfo);

  // A dictionary or a text in place of a list gives an empty list.
  const BodyModel notLists(parseJsonLiteral(R"({"iceServer": {"uri": "a"}, "otherCalleeInfos": "b"})"));
  EXPECT_TRUE(notLists.iceModelArray.empty());
  EXPECT_TRUE(notLists.otherCalleeInfos.empty());
}

TEST(InfoModelTest, PartsAreReadOnlyWhenTheyHoldSomething) {
  // An empty body, an empty from and an array to are all left unread, while messageType is still
  // read.
  const InfoModel empty(parseJsonLiteral(R"({"body": {}, "from": {}, "to": [], "messageType": "cs_ring"})"));
  EXPECT_FALSE(empty.bodyModel);
  EXPECT_FALSE(empty.formModel);
  EXPECT_FALSE(empty.toModel);
  EXPECT_EQ("cs_ring", empty.messageType);

  const InfoModel full(parseJsonLiteral(R"({"bornTime": 1700000000000, "responseCode": 200, "encryptedBody": false,
                                 "messageId": "M", "requestId": "R", "response": true, "topic": "vexo_biz",
                                 "from": {"sessionId": "norvelbiz", "transportId": "server", "transportType": "mqtt"},
                                 "to": {"sessionId": "alice"}, "body": {"uuid": "U"}})"));
  ASSERT_TRUE(full.bodyModel);
  EXPECT_EQ("U", full.bodyModel->uuid);
  ASSERT_TRUE(full.formModel);
  EXPECT_EQ("server", full.formModel->transportId);
  ASSERT_TRUE(full.toModel);
  EXPECT_EQ("alice", full.toModel->sessionId);
  EXPECT_EQ(1700000000000, full.bornTime);
  EXPECT_EQ(200, full.responseCode);
  EXPECT_TRUE(full.response);
  EXPECT_EQ("R", full.requestId);

  // responseCode takes only numbers, so the text "200" leaves it missing. response takes the flag
  // reading, so "yes" gives true.
  const InfoModel noCode(parseJsonLiteral(R"({"responseCode": "200", "response": "yes"})"));
  EXPECT_FALSE(noCode.responseCode);
  EXPECT_TRUE(noCode.response);
}

// mute uses the integer reading: true and "1" read as 1, and "yes" reads as 0.
TEST(ParticipantTest, ReadsMissingAsEmptyAndMuteByItsIntegerReading) {
  const struct {
    const char* json;
    bool muted;
  } cases[] = {{R"({"mute": 1})", true},   {R"({"mute": true})", true},
               {R"({"mute": "1"})", true}, {R"({"mute": 0})", false},
               {R"({})", false},           {R"({"mute": "yes"})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.muted, Participant(parseJsonLiteral(c.json)).isMute);
  }
  // A null rtcId reads as the empty text, and "1" makes isPstn true.
  const Participant empty(parseJsonLiteral(R"({"rtcId": null, "isPstn": "1"})"));
  EXPECT_EQ("", empty.rtcId);
  EXPECT_TRUE(empty.isPstn);
}

// The written dictionary holds isPstn, rtcId, customId, phoneNumber, showNumber, uuid and a
// boolean mute. It omits isActiveSpeaking and streamId, so those come back false and empty after
// reading.
TEST(ParticipantTest, WritesExactlySevenKeysAndReadsItsOwnFormBack) {
  Participant participant;
  participant.isPstn = true;
  participant.isActiveSpeaking = true;
  participant.phoneNumber = "13800000000";
  participant.streamId = "stream";
  participant.isMute = true;
  participant.uuid = "U";
  const Json::Value written = participant.dictionaryWithObject();
  EXPECT_EQ(parseJsonLiteral(R"({"isPstn": true, "rtcId": "", "customId": "", "phoneNumber": "13800000000",
                      "showNumber": "", "uuid": "U", "mute": true})"),
            written);
  const Participant back(written);
  EXPECT_TRUE(back.isMute);
  EXPECT_TRUE(back.isPstn);
  EXPECT_FALSE(back.isActiveSpeaking);
  EXPECT_EQ("", back.streamId);
  EXPECT_EQ("U", back.uuid);
}

// Fractions drop (2.5 gives 2), and 70000 clamps to 65535 for sentFrameRate. The largest unsigned
// 64-bit value is kept, -3 gives 0, the text "640" is read, and null or absent fields give 0.
TEST(StatisticModelTest, ReadsUnsignedValuesDroppingFractionsAndHoldingToRange) {
  const StatisticModel model(parseJsonLiteral(R"({"videoSentLostRate": 2.5, "audioRtt": 120, "sentFrameRate": 70000,
                                       "receivedBitRate": 18446744073709551615, "videoRtt": -3,
                                       "videoSentWidth": "640", "audioSentLostRate": null})"));
  EXPECT_EQ(2u, model.videoSentLostRate);
  EXPECT_EQ(120u, model.audioRtt);
  EXPECT_EQ(65535u, model.sentFrameRate);
  EXPECT_EQ(UINT64_MAX, model.receivedBitRate);
  EXPECT_EQ(0u, model.videoRtt);
  EXPECT_EQ(640u, model.videoSentWidth);
  EXPECT_EQ(0u, model.sentBitRate);
  EXPECT_EQ(0u, model.audioSentLostRate);
}

}  // namespace
}  // namespace doridoraz
