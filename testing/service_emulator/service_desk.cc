/*
 * Answers the business requests that clients send to the emulated service, and sends the service's
 * own business messages. onRequest picks a handler by message type. Each handler builds an Answer,
 * which is code 200 with an empty object unless failure fills in a code and cause. Whatever other
 * clients must hear goes out through the shared EmulatorOutbox. Users are looked up in the
 * UserDirectory and conversations in the EngineRelay. A custom message's receipt is sent from an
 * acknowledgement callback, and receiptsWithheld_ can suppress it.
 */
#include "testing/service_emulator/emulator_codes.h"
#include "testing/service_emulator/service_desk.h"

#include <chrono>
#include <utility>

#include "engine/safe_json.h"
#include "platform/clock.h"

namespace doridoraz {

namespace {

// Code, and cause code, given when a custom message's target has no client or is not online.
constexpr int kNotOnline = 404;

}  // namespace

// The cause code always equals the answer code: failure(404, "x") gives code 404 and body
// {"causeCode": 404, "cause": "x"}.
ServiceDesk::Answer ServiceDesk::failure(int code, const std::string& cause) {
  Answer answer;
  answer.code = code;
  answer.body["causeCode"] = code;
  answer.body["cause"] = cause;
  return answer;
}

ServiceDesk::ServiceDesk(EmulatorOutbox& outbox, UserDirectory& users, EngineRelay& relay, Settings settings)
    : outbox_(outbox), users_(users), relay_(relay), settings_(settings) {}

std::optional<ServiceDesk::Answer> ServiceDesk::onRequest(const TokenGrant& sender, const ClientEnvelope& request) {
  const std::string& type = request.messageType;
  if (type == "cs_register") {
    // registered returns the client that this registration replaces, if any. That client hears
    // "cs_quit" before the new client gets its answer, because the caller publishes the answer
    // only after onRequest returns.
    const auto superseded = users_.registered(sender, request.body, users_.now());
    if (superseded) {
      outbox_.sendRequest(*superseded, "cs_quit", "vexo_biz", Json::Value(Json::objectValue));
    }
    return Answer{};
  }
  if (type == "cs_get_zelk_sts") {
    Answer answer;
    answer.body["partnerId"] = Json::Int64{settings_.partnerId};
    return answer;
  }
  if (type == "cs_upload_log_result") {
    return Answer{};
  }
  if (type == "cs_custom_message_send") {
    return customMessage(sender, request);
  }
  if (type == "cs_rtc_mode") {
    return rtcMode(sender, request);
  }
  if (type == "cs_send_dtmf") {
    // The digit goes to the telephone party, which answers nothing: the answer lets the caller send the next one.
    return Answer{};
  }
  if (type == "cs_get_channel_id") {
    return roomChannel(request);
  }
  if (type == "cs_remove_participant") {
    return removeParticipant(sender, request);
  }
  if (type == "cs_set_template") {
    return setTemplate(sender, request);
  }
  if (type == "cs_main_participants") {
    return setMainParticipants(sender, request);
  }
  return std::nullopt;
}

ServiceDesk::Answer ServiceDesk::customMessage(const TokenGrant& sender, const ClientEnvelope& request) {
  // A missing or empty target or content gives 400 before anything is sent.
  const std::string target = jsonMemberText(request.body, "targetRtcId");
  const std::string content = jsonMemberText(request.body, "content");
  if (target.empty() || content.empty()) {
    return failure(kBadRequest, "a custom message needs a target and content");
  }
  std::optional<EnvelopeRecipient> targetClient = users_.clientOf(target);
  // The target needs a known client and must be online at the directory's current time; failing
  // either gives 404.
  if (!targetClient || !users_.isOnline(target, users_.now())) {
    return failure(kNotOnline, "the target user is not online");
  }
  const Json::Value* sequence = jsonMember(request.body, "sequence");
  Json::Value push(Json::objectValue);
  push["sourceRtcId"] = sender.rtcId;
  push["targetRtcId"] = target;
  push["content"] = content;
  // The sequence is passed through as sent, whatever its JSON type, or 0 when absent. The
  // timestamp is the request's own when present, else the current time in milliseconds.
  push["sequence"] = sequence != nullptr ? *sequence : Json::Value(0);
  push["timestamp"] = request.body.isMember("timestamp") ? request.body["timestamp"] : Json::Value(Json::Int64{SystemClock().nowMs()});
  const EnvelopeRecipient source{sender.rtcId, sender.clientId};
  // The receipt swaps the parties: its source is the target and its target is the sender. It
  // copies the sequence from push here, before push is moved into sendRequest below.
  Json::Value receipt(Json::objectValue);
  receipt["sequence"] = push["sequence"];
  receipt["sourceRtcId"] = target;
  receipt["targetRtcId"] = sender.rtcId;
  outbox_.sendRequest(*targetClient, "cs_custom_message_push", "biz", std::move(push),
                      [this, source, receipt](const ClientEnvelope&) mutable {
                        if (takeReceiptWithheld()) {
                          return;
                        }
                        receipt["timestamp"] = Json::Int64{SystemClock().nowMs()};
                        outbox_.sendRequest(source, "cs_custom_message_receipt", "biz", receipt);
                      });
  return Answer{};
}

ServiceDesk::Answer ServiceDesk::rtcMode(const TokenGrant& sender, const ClientEnvelope& request) {
  const std::string mode = jsonMemberText(request.body, "mode");
  // Each peer that relay_.peersOf returns for the request's uuid gets the mode with its own uuid.
  // With no peers nothing is sent, but the answer is still 200.
  for (const ConversationPeer& peer : relay_.peersOf(sender.rtcId, jsonMemberText(request.body, "uuid"))) {
    Json::Value body(Json::objectValue);
    body["uuid"] = peer.uuid;
    body["mode"] = mode;
    outbox_.sendRequest(peer.client, "cs_rtc_mode", "vexo_biz", std::move(body));
  }
  return Answer{};
}

// A count of 0 sends the receipt. A positive count withholds this one and goes down by one. A
// negative count withholds every receipt without running out. With withholdReceipts(2), the next
// two receipts are dropped (2→1→0) and the third is sent.
bool ServiceDesk::takeReceiptWithheld() {
  if (receiptsWithheld_ == 0) {
    return false;
  }
  if (receiptsWithheld_ > 0) {
    --receiptsWithheld_;
  }
  return true;
}

Result ServiceDesk::sendQuit(const std::string& rtcId) {
  // Only the latest registered client is told to quit; unlike sendToConversation, no conversation
  // is consulted.
  std::optional<EnvelopeRecipient> client = users_.clientOf(rtcId);
  if (!client) {
    return Result::failure(Result::kGeneric, "no client of " + rtcId + " has registered");
  }
  outbox_.sendRequest(*client, "cs_quit", "vexo_biz", Json::Value(Json::objectValue));
  return Result::success();
}

Result ServiceDesk::sendRing(const std::string& rtcId) {
  return sendToConversation(rtcId, "cs_ring", "vexo_biz", Json::Value(Json::objectValue));
}

Result ServiceDesk::sendDisconnect(const std::string& rtcId, int64_t causeCode, const std::string& cause) {
  Json::Value body(Json::objectValue);
  body["causeCode"] = Json::Int64{causeCode};
  body["cause"] = cause;
  return sendToConversation(rtcId, "cs_disconnect", "vexo_biz", std::move(body));
}

Result ServiceDesk::sendDtmf(const std::string& rtcId, const std::string& digits) {
  Json::Value body(Json::objectValue);
  body["dtmf"] = digits;
  body["timestamp"] = Json::Int64{SystemClock().nowMs()};
  // DTMF and log requests go on topic "biz"; ring and disconnect go on "vexo_biz".
  return sendToConversation(rtcId, "cs_dtmf", "biz", std::move(body));
}

Result ServiceDesk::requestLogUpload(const std::string& rtcId, const std::string& day) {
  Json::Value body(Json::objectValue);
  // An empty day leaves out "time", which asks for the whole log.
  if (!day.empty()) {
    body["time"] = day;
  }
  return sendToConversation(rtcId, "cs_upload_log", "biz", std::move(body));
}

Result ServiceDesk::sendToConversation(const std::string& rtcId, const std::string& messageType,
                                       const std::string& topic, Json::Value body) {
  // Starts from the user's latest client. A current conversation overrides it, so a user with a
  // conversation but no registered client still gets the message.
  std::optional<EnvelopeRecipient> client = users_.clientOf(rtcId);
  std::string uuid;
  if (std::optional<ConversationPeer> conversation = relay_.currentConversationOf(rtcId)) {
    client = conversation->client;
    uuid = conversation->uuid;
    // A channelId that the caller already put in the body is kept.
    if (!body.isMember("channelId")) {
      body["channelId"] = conversation->channelId;
    }
  }
  if (!client) {
    return Result::failure(Result::kGeneric, "no client of " + rtcId + " has registered");
  }
  // Always set: the conversation's uuid, or empty text when the user has no conversation.
  body["uuid"] = uuid;
  outbox_.sendRequest(*client, messageType, topic, std::move(body));
  return Result::success();
}

}  // namespace doridoraz
