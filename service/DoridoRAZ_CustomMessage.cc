// Custom messages: sending one and settling its one outcome (the service's answer, then the peer's receipt or the
// end of the 3 s wait; or the end of waiting, when it could not be sent or its answer will not come), and receiving
// another user's.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "platform/text_values.h"
#include "service/DoridoRAZ.h"
#include "service/facade_shared.h"
#include "service/id_bound.h"
#include "signaling/InfoModel.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxContentLength = 1024;
constexpr auto kReceiptWait = 3s;
// Messages not yet settled at most: a message offered beyond them is refused at once. Each settles within seconds
// (the service's answer or its give-up, then the 3 s receipt wait), so only a flood meets the bound.
constexpr size_t kMaxCustomMessagesInFlight = 256;
constexpr char kNoReceiptText[] = "对方接受自定义消息超时";

}  // namespace

int64_t DoridoRAZ::nextMsgSequence() {
  return RTCTool::shareInstance().getMsgSequenceWithSeed_index(msgSeed_.load(), msgIndex_.load());
}

void DoridoRAZ::sendCustomMessageOnMain(const std::string& targetRtcId, const std::string& content) {
  assert(isMainThread());
  // Made before the content is looked at: a refused message uses up its number too.
  const int64_t sequence = nextMsgSequence();
  msgSequence_.store(sequence);
  const std::optional<size_t> length = utf16Length(content);
  if (!length || *length == 0 || *length > kMaxContentLength) {
    if (!length) {
      // The host's text speaks of length only, as it always has: the log says what was wrong.
      nvLog(kLogError, "sendCustomMessage，content is not valid UTF-8, sequence = " + std::to_string(sequence));
    }
    reportCustomMessage(sequence, false, kCustomMessageRefusedCode, "自定义消息内容为空或超过1024位");
    return;
  }
  if (idTooLong(targetRtcId)) {
    reportCustomMessage(sequence, false, kCustomMessageRefusedCode,
                        idTooLongText("自定义消息目标rtcId", targetRtcId.size()));
    return;
  }
  Json::Value dic(Json::objectValue);
  dic["targetRtcId"] = targetRtcId;
  dic["content"] = content;
  dic["sequence"] = static_cast<Json::Int64>(sequence);
  std::shared_ptr<NVToken> token = paramter();
  RTCTool& tool = RTCTool::shareInstance();
  Json::Value request = tool.requestCustomMessageSendWithParameter_withDic(token.get(), dic);
  if (customMessages_.size() >= kMaxCustomMessagesInFlight) {
    reportCustomMessage(sequence, false, kCustomMessageNoReceiptCode, kNoReceiptText);
    return;
  }
  // Kept before it is offered: a message that cannot go out is settled (2000122, never sent) while it is offered.
  customMessages_[request["requestId"].asString()] = CustomMessageWait{sequence, false, false};
  tool.transportSendMsg_to(std::move(request), token ? token->serverId().value_or("") : std::string());
}

void DoridoRAZ::settleUnansweredCustomMessage(const std::string& requestId) {
  auto found = customMessages_.find(requestId);
  if (found == customMessages_.end() || found->second.accepted) {
    return;
  }
  const CustomMessageWait wait = found->second;
  customMessages_.erase(found);
  reportUnansweredCustomMessage(wait);
}

void DoridoRAZ::settleUnansweredCustomMessages() {
  std::vector<CustomMessageWait> unanswered;
  for (auto it = customMessages_.begin(); it != customMessages_.end();) {
    if (it->second.accepted) {
      ++it;
      continue;
    }
    unanswered.push_back(it->second);
    it = customMessages_.erase(it);
  }
  // Reported in the order the messages were offered.
  std::sort(unanswered.begin(), unanswered.end(),
            [](const CustomMessageWait& a, const CustomMessageWait& b) { return a.sequence < b.sequence; });
  for (const CustomMessageWait& wait : unanswered) {
    reportUnansweredCustomMessage(wait);
  }
}

void DoridoRAZ::reportUnansweredCustomMessage(const CustomMessageWait& wait) {
  // The peer's receipt, come ahead of the answer, shows that the message arrived.
  if (wait.receiptedEarly) {
    reportCustomMessage(wait.sequence, true, 0, std::nullopt);
  } else {
    reportCustomMessage(wait.sequence, false, kCustomMessageNoReceiptCode, kNoReceiptText);
  }
}

void DoridoRAZ::cs_custom_message_sendWithModel(const InfoModel& model) {
  const BodyModel& body = model.bodyOrEmpty();
  // The answer names its request; each message has its own wait, so overlapping messages each get their outcome.
  // A message no longer waiting has had its outcome (it was given up, or the broker session went): one is enough.
  auto found = customMessages_.find(model.requestId.value_or(""));
  if (found == customMessages_.end()) {
    return;
  }
  CustomMessageWait& wait = found->second;
  if (model.responseCode == kResponseOk) {
    if (wait.receiptedEarly) {
      const int64_t sequence = wait.sequence;
      customMessages_.erase(found);
      reportCustomMessage(sequence, true, 0, std::nullopt);
      return;
    }
    wait.accepted = true;
    startCustomMessageReceiptedTimer(wait.sequence);
    return;
  }
  const int64_t sequence = wait.sequence;
  customMessages_.erase(found);
  const int64_t code = kServerErrorBase + body.causeCode.value_or(0);
  nvLog(kLogDebug, "发送自定义数据失败，code = " + std::to_string(code) + "，cause = " + body.cause.value_or("(null)"));
  reportCustomMessage(sequence, false, code, body.cause);
}

void DoridoRAZ::startCustomMessageReceiptedTimer(int64_t sequence) {
  nvLog(kLogDebug, "自定义消息计时器（间隔3s），创建");
  mainQueue().asyncAfter(kReceiptWait, [weak = weak_from_this(), sequence] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    nvLog(kLogDebug, "自定义消息计时器（间隔3s），释放");
    for (auto it = self->customMessages_.begin(); it != self->customMessages_.end(); ++it) {
      if (it->second.accepted && it->second.sequence == sequence) {
        self->customMessages_.erase(it);
        self->reportCustomMessage(sequence, false, kCustomMessageNoReceiptCode, kNoReceiptText);
        return;
      }
    }
  });
}

void DoridoRAZ::cs_custom_message_receiptWithModel(const InfoModel& model) {
  const int64_t sequence = model.bodyModel ? model.bodyModel->sequence : 0;
  for (auto it = customMessages_.begin(); it != customMessages_.end(); ++it) {
    if (it->second.sequence != sequence) {
      continue;
    }
    if (!it->second.accepted) {
      // The receipt overtook the service's answer: the answer settles the message at once.
      it->second.receiptedEarly = true;
      return;
    }
    customMessages_.erase(it);
    reportCustomMessage(sequence, true, 0, std::nullopt);
    return;
  }
  // A receipt after its wait ended, or for a message this sign-in did not send: nothing to settle.
}

void DoridoRAZ::cs_custom_message_pushWithModel(const InfoModel& model) {
  // Only what the host hears is kept for it, not the whole body.
  const BodyModel& body = model.bodyOrEmpty();
  mainQueue().async([weak = weak_from_this(), sequence = body.sequence, sourceRtcId = body.sourceRtcId.value_or(""),
                     content = body.content.value_or(""), timestamp = body.timestamp] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    if (auto host = self->delegate(); host && host->onCustomMessageReceivedWithSequence_sourceRtcId_content_timestamp) {
      host->onCustomMessageReceivedWithSequence_sourceRtcId_content_timestamp(sequence, sourceRtcId, content,
                                                                              timestamp);
    }
  });
}

void DoridoRAZ::reportCustomMessage(int64_t sequence, bool isSuccess, int64_t code,
                                    std::optional<std::string> message) {
  mainQueue().async([weak = weak_from_this(), sequence, isSuccess, code, message = std::move(message)] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    if (auto host = self->delegate(); host && host->onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg) {
      host->onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg(sequence, isSuccess, code, message);
    }
  });
}

}  // namespace doridoraz
