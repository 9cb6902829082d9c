/*
 * Turns one line of the emulator's command language into a call on ServiceEmulator and a one-line
 * answer. runEmulatorCommand splits the line into words, picks the command by its first word and
 * the word count, and either calls the emulator directly or hands the words to a helper for the
 * reply, engine_reply and phone scripts, which check their own arguments. Numbers go through
 * numberOf and counts through timesOf, so a malformed value gives an "error" answer before the
 * emulator is touched.
 */
#include "testing/service_emulator/emulator_commands.h"

#include <charconv>
#include <map>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include "testing/service_emulator/service_emulator.h"

namespace doridoraz {

namespace {

// Any run of spaces, tabs or newlines separates words, so "quit   alice" reads like "quit alice";
// an all-blank line gives no words.
std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  std::string word;
  while (stream >> word) {
    words.push_back(word);
  }
  return words;
}

// The words from index on, joined by single spaces.
std::string restOf(const std::vector<std::string>& words, size_t index) {
  // An index at or past the end gives an empty text, so a reply with no cause words gets an empty
  // cause.
  std::string rest;
  for (size_t i = index; i < words.size(); ++i) {
    rest += (rest.empty() ? "" : " ") + words[i];
  }
  return rest;
}

// Only a whole decimal integer that fits int64_t is accepted: from_chars must consume every
// character, so "1e3" stops at 'e' and fails, as do "", "+5" and values out of range. A leading
// '-' is accepted.
std::optional<int64_t> numberOf(const std::string& word) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) {
    return std::nullopt;
  }
  return value;
}

// The optional <times> word at index: absent or "always" gives kEveryTime, "once" 1, otherwise a
// number from 0 to 1,000,000. Anything else, such as "twice" or "-1", gives nothing and the caller
// answers "error not a count".
std::optional<int> timesOf(const std::vector<std::string>& words, size_t index) {
  if (index >= words.size() || words[index] == "always") {
    return ServiceEmulator::kEveryTime;
  }
  if (words[index] == "once") {
    return 1;
  }
  std::optional<int64_t> count = numberOf(words[index]);
  if (!count || *count < 0 || *count > 1'000'000) {
    return std::nullopt;
  }
  return static_cast<int>(*count);
}

std::string outcome(const Result& result) { return result.ok() ? "ok" : "error " + result.message(); }

// Example: "reply cs_register 500 once 3 server busy" gives code 500, times 1, cause code 3 and
// the cause "server busy" (words 5 on).
std::string scriptReply(ServiceEmulator& emulator, const std::vector<std::string>& words) {
  if (words.size() < 3) {
    return "error usage: reply <type> normal|silent|<code> [<times> [<cause code> [<cause>]]]";
  }
  // words[3] in the error below always exists, since timesOf fails only on a word that is present.
  std::optional<int> times = timesOf(words, 3);
  if (!times) {
    return "error not a count: " + words[3];
  }
  ServiceReply reply;
  // normal passes a default ServiceReply with a count of 0 in place of the parsed times.
  if (words[2] == "normal") {
    *times = 0;
  } else if (words[2] == "silent") {
    reply = ServiceReply::none();
  } else {
    std::optional<int64_t> code = numberOf(words[2]);
    // The cause code is 0 when missing; "reply cs_register 500 once x" fails here because "x" is
    // not a number.
    std::optional<int64_t> causeCode = words.size() > 4 ? numberOf(words[4]) : std::optional<int64_t>(0);
    // Response codes must lie in 0 to 999, so "5000" is refused.
    if (!code || *code < 0 || *code > 999 || !causeCode) {
      return "error not a response code and cause code: " + restOf(words, 2);
    }
    reply = ServiceReply::failing(static_cast<int>(*code), *causeCode, restOf(words, 5));
  }
  emulator.scriptReply(words[1], reply, *times);
  return "ok";
}

// Same shape as scriptReply, but there is no cause code, the error text starts at word 4, and the
// error code may be any int32_t value, negatives included.
std::string scriptEngineReply(ServiceEmulator& emulator, const std::vector<std::string>& words) {
  if (words.size() < 3) {
    return "error usage: engine_reply <api> normal|silent|held|<error code> [<times> [<error text>]]";
  }
  std::optional<int> times = timesOf(words, 3);
  if (!times) {
    return "error not a count: " + words[3];
  }
  EngineReply reply;
  if (words[2] == "normal") {
    *times = 0;
  } else if (words[2] == "silent") {
    reply = EngineReply::none();
  } else if (words[2] == "held") {
    reply = EngineReply::heldBack();
  } else {
    std::optional<int64_t> code = numberOf(words[2]);
    if (!code || *code < INT32_MIN || *code > INT32_MAX) {
      return "error not an error code: " + words[2];
    }
    reply = EngineReply::failing(static_cast<int32_t>(*code), restOf(words, 4));
  }
  emulator.scriptEngineReply(words[1], reply, *times);
  return "ok";
}

// Needs 3 or 4 words: ring or quiet, one of the four answer words, and an optional delay from 0 to
// 3,600,000 ms (0 when missing). "none" stores an empty answer in the script.
std::string scriptPhone(ServiceEmulator& emulator, const std::vector<std::string>& words) {
  static const std::map<std::string, std::optional<int32_t>> kAnswers = {
      {"accept", 1}, {"refuse", 2}, {"busy", 3}, {"none", std::nullopt}};
  // find runs only when words[2] exists; otherwise end() makes the usage check below fail.
  auto answer = words.size() >= 3 ? kAnswers.find(words[2]) : kAnswers.end();
  if (words.size() < 3 || words.size() > 4 || (words[1] != "ring" && words[1] != "quiet") || answer == kAnswers.end()) {
    return "error usage: phone ring|quiet accept|refuse|busy|none [<delay ms>]";
  }
  std::optional<int64_t> delay = words.size() == 4 ? numberOf(words[3]) : std::optional<int64_t>(0);
  if (!delay || *delay < 0 || *delay > 3'600'000) {
    // words[3] exists here, since a missing delay reads as 0 and cannot fail.
    return "error not a delay in milliseconds: " + words[3];
  }
  PhoneGatewayScript script;
  script.ring = words[1] == "ring";
  script.answer = answer->second;
  script.answerDelay = Duration(*delay);
  emulator.setPhoneGateway(script);
  return "ok";
}

}  // namespace

std::string runEmulatorCommand(ServiceEmulator& emulator, const std::string& line) {
  const std::vector<std::string> words = wordsOf(line);
  // Blank lines and lines whose first word starts with '#' answer with an empty text, not "ok";
  // leading spaces are allowed because the words skip them.
  if (words.empty() || words[0][0] == '#') {
    return "";
  }
  const std::string& command = words[0];
  // Empty when the line holds only the command; each command that uses user checks the word count
  // first.
  const std::string user = words.size() > 1 ? words[1] : std::string();
  // These three take exactly the user, so "quit alice bob" falls through to the unknown-command
  // error.
  if ((command == "quit" || command == "ring" || command == "online") && words.size() == 2) {
    if (command == "online") {
      return emulator.isOnline(user) ? "ok yes" : "ok no";
    }
    return outcome(command == "quit" ? emulator.sendQuit(user) : emulator.sendRing(user));
  }
  if (command == "disconnect" && words.size() >= 2) {
    // The cause code is 0 when missing, and the cause text is every word from the fourth on.
    std::optional<int64_t> causeCode = words.size() > 2 ? numberOf(words[2]) : std::optional<int64_t>(0);
    if (!causeCode) {
      return "error not a cause code: " + words[2];
    }
    return outcome(emulator.sendDisconnect(user, *causeCode, restOf(words, 3)));
  }
  if (command == "dtmf" && words.size() == 3) {
    return outcome(emulator.sendDtmf(user, words[2]));
  }
  if (command == "upload_log" && (words.size() == 2 || words.size() == 3)) {
    return outcome(emulator.requestLogUpload(user, words.size() == 3 ? words[2] : std::string()));
  }
  // reply, engine_reply and phone check their own word counts, so they are dispatched on the
  // command word alone.
  if (command == "reply") {
    return scriptReply(emulator, words);
  }
  if (command == "engine_reply") {
    return scriptEngineReply(emulator, words);
  }
  if (command == "hold" && (words.size() == 2 || words.size() == 3)) {
    std::optional<int> times = timesOf(words, 2);
    if (!times) {
      return "error not a count: " + words[2];
    }
    emulator.holdUntilHeard(words[1], *times);
    return "ok";
  }
  // Words after the count are ignored. on passes 0 whatever count follows; off passes the parsed
  // count.
  if (command == "receipts" && words.size() >= 2 && (words[1] == "on" || words[1] == "off")) {
    std::optional<int> times = timesOf(words, 2);
    if (!times) {
      return "error not a count: " + words[2];
    }
    emulator.withholdReceipts(words[1] == "on" ? 0 : *times);
    return "ok";
  }
  if (command == "phone") {
    return scriptPhone(emulator, words);
  }
  if (command == "phone_call" && (words.size() == 3 || words.size() == 4)) {
    return outcome(emulator.callFromPhone(user, words[2], words.size() == 4 ? words[3] : std::string()));
  }
  if (command == "clear" && words.size() == 1) {
    emulator.clearScripts();
    return "ok";
  }
  // kill always answers "ok"; restart answers with the Result of bringing the broker back.
  if (command == "broker" && words.size() == 2 && (words[1] == "kill" || words[1] == "restart")) {
    if (words[1] == "kill") {
      emulator.killBroker();
      return "ok";
    }
    return outcome(emulator.restartBroker());
  }
  // Anything unmatched, including a known command with the wrong number of words, ends here with
  // the whole line echoed.
  return "error unknown command or wrong arguments: " + line;
}

}  // namespace doridoraz
