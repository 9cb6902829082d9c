/*
 * Reads a participant from a received dictionary and writes its outgoing form, with missing or
 * wrong-typed members falling back to empty text or false.
 */
#include "signaling/Participant.h"

#include "signaling/model_readings.h"

namespace doridoraz {

Participant::Participant(const Json::Value& dictionary)
    : isPstn(readBool(dictionary, "isPstn")),
      isActiveSpeaking(readBool(dictionary, "isActiveSpeaking")),
      rtcId(readText(dictionary, "rtcId").value_or("")),
      customId(readText(dictionary, "customId").value_or("")),
      phoneNumber(readText(dictionary, "phoneNumber").value_or("")),
      showNumber(readText(dictionary, "showNumber").value_or("")),
      streamId(readText(dictionary, "streamId").value_or("")),
      isMute(readInteger(dictionary, "mute") != 0),
      uuid(readText(dictionary, "uuid").value_or("")) {}

Json::Value Participant::dictionaryWithObject() const {
  Json::Value dictionary(Json::objectValue);
  dictionary["isPstn"] = isPstn;
  dictionary["rtcId"] = rtcId;
  dictionary["customId"] = customId;
  dictionary["phoneNumber"] = phoneNumber;
  dictionary["showNumber"] = showNumber;
  dictionary["uuid"] = uuid;
  dictionary["mute"] = isMute;
  return dictionary;
}

}  // namespace doridoraz
