#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "testing/service_emulator/emulator_envelope.h"
#include "testing/service_emulator/emulator_outbox.h"
#include "testing/service_emulator/engine_relay.h"
#include "testing/service_emulator/service_scripts.h"
#include "testing/service_emulator/token_book.h"
#include "testing/service_emulator/user_directory.h"

namespace doridoraz {

// The business side of the emulated service: it answers the clients' "cs_" requests and sends the service's own
// business messages.
//
// | request                    | answer and what follows                                                           |
// |----------------------------|-----------------------------------------------------------------------------------|
// | "cs_register"              | 200; the user is online. A still-online older client of the same user hears        |
// |                            | "cs_quit" (the account signed in elsewhere)                                       |
// | "cs_get_zelk_sts"          | 200 with "partnerId"                                                              |
// | "cs_upload_log_result"     | 200                                                                               |
// | "cs_custom_message_send"   | 200, then the target hears "cs_custom_message_push"; the target's acknowledgement   |
// |                            | makes the sender hear "cs_custom_message_receipt". A target that is not online:    |
// |                            | 404 (cause code 404); no target or no content: 400 (cause code 400)               |
// | "cs_rtc_mode"              | 200; the other parties of the sender's conversation hear "cs_rtc_mode"            |
// | "cs_send_dtmf"             | 200 (the digit goes to the telephone party)                                       |
// | "cs_get_channel_id"        | 200 with the "channelId" of the room "customRoomId" (engine_relay.h: rooms); a     |
// |                            | video room's first request sets its layout template and size. No room id: 400    |
// | "cs_remove_participant"    | 200; the member named by "participant" hears "kicked" and is out of the room, the |
// |                            | others hear it leave. A sender in no room or an unknown member: 404                |
// | "cs_set_template",         | 200; the video room's layout template or the members shown first change. Not in a |
// | "cs_main_participants"     | video room: 404 or 400                                                             |
// | any other type             | no answer                                                                         |
//
// Emulator queue only.
class ServiceDesk {
 public:
  struct Settings {
    int64_t partnerId = 10001;
  };
  struct Answer {
    int code = 200;
    Json::Value body = Json::Value(Json::objectValue);
  };

  ServiceDesk(EmulatorOutbox& outbox, UserDirectory& users, EngineRelay& relay, Settings settings);
  ServiceDesk(const ServiceDesk&) = delete;
  ServiceDesk& operator=(const ServiceDesk&) = delete;

  // Does what a client's business request asks and returns the answer; nothing for a type the service does not
  // know. What it sends to others goes out at once: a receipt, the one message whose order with the answer matters,
  // waits for the target's acknowledgement, so it always follows the answer.
  std::optional<Answer> onRequest(const TokenGrant& sender, const ClientEnvelope& request);

  // The next times receipts of custom messages are not sent (kEveryTime: until changed; 0: receipts again).
  void withholdReceipts(int times) { receiptsWithheld_ = times; }

  // The service's own messages to a signed-in user; a failure when the user has never registered.
  Result sendQuit(const std::string& rtcId);
  Result sendRing(const std::string& rtcId);
  Result sendDisconnect(const std::string& rtcId, int64_t causeCode, const std::string& cause);
  Result sendDtmf(const std::string& rtcId, const std::string& digits);
  // Asks for the user's log; day "yyyyMMdd" or empty for everything.
  Result requestLogUpload(const std::string& rtcId, const std::string& day);

 private:
  // An answer with code and the body's "causeCode" and "cause".
  static Answer failure(int code, const std::string& cause);
  Answer customMessage(const TokenGrant& sender, const ClientEnvelope& request);
  Answer rtcMode(const TokenGrant& sender, const ClientEnvelope& request);
  // The room requests (service_desk_room.cc).
  Answer roomChannel(const ClientEnvelope& request);
  Answer removeParticipant(const TokenGrant& sender, const ClientEnvelope& request);
  Answer setTemplate(const TokenGrant& sender, const ClientEnvelope& request);
  Answer setMainParticipants(const TokenGrant& sender, const ClientEnvelope& request);
  // Sends a message of the service to the user's conversation (its session id in the body) or, without one, to its
  // latest client.
  Result sendToConversation(const std::string& rtcId, const std::string& messageType, const std::string& topic,
                            Json::Value body);
  bool takeReceiptWithheld();

  EmulatorOutbox& outbox_;
  UserDirectory& users_;
  EngineRelay& relay_;
  const Settings settings_;
  int receiptsWithheld_ = 0;
};

}  // namespace doridoraz
