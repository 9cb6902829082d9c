/*
 * Builds the receive benchmark's payloads as compact JSON wire text, each wrapped by envelope with
 * fresh UUIDs, plus the deep configuration data. The constructor writes the peer announcement once
 * and records where its two six-digit fields sit, so announcedPeer rewrites only those bytes
 * instead of building 0.9 MB again. sequence_ is shared by customMessagePush and announcedPeer, so
 * each call changes an id.
 */
#include "bench/receive_cost_cases.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "bridge/MFZLibUtils.h"
#include "platform/json_text.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

constexpr size_t kInflatedBytes = 4000000;
constexpr size_t kAnnouncedPeerBytes = 900000;
constexpr int kConfigDepth = 600;
constexpr size_t kConfigBytes = 800000;
// Six digits that announcedPeer overwrites.
constexpr std::string_view kDigits = "000000";

std::string wire(const Json::Value& envelope) { return compactJsonText(envelope).value_or(""); }

// The envelope's wire text with the list under key of body grown, one empty object at a time of 3 bytes ("{},"),
// to nearly bytes.
std::string filledTo(Json::Value envelope, const std::string& key, size_t bytes) {
  // The body list is replaced, so any list already under key is dropped.
  Json::Value& list = envelope["body"][key];
  list = Json::Value(Json::arrayValue);
  // The first object adds only 2 bytes ("{}" inside "[]"), so the real size stays one byte below
  // the count: with 100 bytes and a limit of 106, two objects are added and the text is 105 bytes.
  for (size_t size = wire(envelope).size(); size + 3 <= bytes; size += 3) {
    list.append(Json::Value(Json::objectValue));
  }
  return wire(envelope);
}

// n must be below 1000000: six characters then replace six, keeping the text's length and both
// stored offsets valid.
void writeDigits(std::string& text, size_t at, int n) {
  char digits[8];
  std::snprintf(digits, sizeof(digits), "%06d", n);
  text.replace(at, kDigits.size(), digits);
}

}  // namespace

ReceiveCostCases::ReceiveCostCases() {
  Json::Value peer(Json::objectValue);
  peer["peerInfo"]["uuid"] = "PEER-" + std::string(kDigits);
  peer["peerInfo"]["rtcId"] = std::string(kAnnouncedPeerBytes, 'r');
  Json::Value announcement = envelope("peerJoinedChannel", "vexo_media", std::move(peer));
  announcement["messageId"] = "MSG-" + std::string(kDigits);
  announcedPeer_ = wire(announcement);
  // Offsets point just past the prefixes, at the first digit of each field.
  announcedIdAt_ = announcedPeer_.find("MSG-") + 4;
  announcedUuidAt_ = announcedPeer_.find("PEER-") + 5;

  Json::Value innermost(Json::arrayValue);
  // Each 0 adds about 2 bytes ("0,") to the list's text, so the numbers alone come to nearly
  // kConfigBytes.
  for (size_t size = 2; size + 2 <= kConfigBytes; size += 2) {
    innermost.append(0);
  }
  // 599 wrappings around the innermost list give 600 levels of lists.
  for (int depth = 1; depth < kConfigDepth; ++depth) {
    Json::Value outer(Json::arrayValue);
    outer.append(std::move(innermost));
    innermost = std::move(outer);
  }
  Json::Value data(Json::objectValue);
  // A model that files the record.
  data["model"] = R"({"limit": {"zelk": {}}})";
  data["filler"] = std::move(innermost);
  deepConfigData_ = std::move(data);
}

Json::Value ReceiveCostCases::envelope(const std::string& messageType, const std::string& topic, Json::Value body) {
  Json::Value envelope(Json::objectValue);
  envelope["messageType"] = messageType;
  envelope["requestId"] = RTCTool::createUUID();
  envelope["messageId"] = RTCTool::createUUID();
  envelope["response"] = false;
  envelope["topic"] = topic;
  envelope["from"]["transportId"] = "server-1";
  envelope["body"] = std::move(body);
  return envelope;
}

std::string ReceiveCostCases::customMessagePush() {
  Json::Value body(Json::objectValue);
  body["sequence"] = Json::Int64{++sequence_};
  body["sourceRtcId"] = "bob";
  body["timestamp"] = Json::Int64{1700000000000};
  body["content"] = "";
  Json::Value push = envelope("cs_custom_message_push", "biz", std::move(body));
  // Content measured as empty, then padded with plain 'c' bytes that need no escaping, so the wire
  // text is exactly kPayloadBytes.
  push["body"]["content"] = std::string(kPayloadBytes - wire(push).size(), 'c');
  return wire(push);
}

std::string ReceiveCostCases::inflatingEngineMessage() {
  Json::Value message(Json::objectValue);
  message["api"] = "sdp";
  message["seqId"] = RTCTool::createUUID();
  message["data"]["channelId"] = "channel-1";
  message["data"]["filler"] = Json::Value(Json::arrayValue);
  std::string text = wire(message);
  // [0,0,...] to the size wanted, spliced where the empty list stands.
  const size_t at = text.find("[]") + 1;
  std::string zeros;
  zeros.reserve(kInflatedBytes);
  // Checking 2 bytes ahead keeps the final text under kInflatedBytes.
  while (text.size() + zeros.size() + 2 < kInflatedBytes) {
    zeros.append(zeros.empty() ? "0" : ",0");
  }
  text.insert(at, zeros);
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  dataUseZLibCompressWithDataCpp(text, bytes, length);
  Json::Value body(Json::objectValue);
  body["mediaSignal"] = RTCTool::encodeBase64(
      std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length > 0 ? length : 0)));
  return wire(envelope("sdp", "vexo_media", std::move(body)));
}

std::string ReceiveCostCases::emptyObjectsIn(const std::string& key) {
  return filledTo(envelope("called", "vexo_media", Json::Value(Json::objectValue)), key, kPayloadBytes);
}

std::string ReceiveCostCases::roomMembers() {
  Json::Value body(Json::objectValue);
  Json::Value& members = body["peerInfos"];
  for (int n = 0; n < kRoomMembers; ++n) {
    Json::Value member(Json::objectValue);
    member["uuid"] = std::to_string(n);
    members.append(std::move(member));
  }
  return wire(envelope("joinChannel", "vexo_media", std::move(body)));
}

std::vector<std::string> ReceiveCostCases::lastMemberIds() const {
  // With 60000 members these are "59999", "59998" and "59997".
  return {std::to_string(kRoomMembers - 1), std::to_string(kRoomMembers - 2), std::to_string(kRoomMembers - 3)};
}

const std::string& ReceiveCostCases::announcedPeer(int n) {
  // The modulus keeps the message id at six digits while still changing on each call.
  writeDigits(announcedPeer_, announcedIdAt_, ++sequence_ % 1000000);
  writeDigits(announcedPeer_, announcedUuidAt_, n);
  return announcedPeer_;
}

}  // namespace doridoraz
