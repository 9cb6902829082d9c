#pragma once

#include <string>

namespace doridoraz {

class ServiceEmulator;

// The emulator's command language, one command a line, as its program reads them on standard input:
//
//   quit <user>                                   "cs_quit" to the user (signed in elsewhere)
//   ring <user>                                   "cs_ring" to the user's conversation
//   disconnect <user> [<cause code> [<cause>]]    "cs_disconnect" (cause code 0 and an empty cause by default)
//   dtmf <user> <digits>                          "cs_dtmf": the peer sent digits
//   upload_log <user> [<yyyyMMdd>]                "cs_upload_log": the service asks for the user's log
//   reply <type> normal|silent|<code> [<times> [<cause code> [<cause>]]]
//                                                 how requests of the type are answered: normally, not at all, or
//                                                 with another code (the cause in the answer's body)
//   engine_reply <api> normal|silent|held|<error code> [<times> [<error text>]]
//                                                 how the engine answer to requests of the api comes out (held:
//                                                 after the next engine message to the same client)
//   hold <api> [<times>]                          the service's next engine messages of the api (notices such as
//                                                 answered or canceledCall) each wait for their client's next
//                                                 engine message and go out just before it is handled: the two
//                                                 cross on their way
//   receipts on|off [<times>]                     whether custom messages get their receipts
//   phone ring|quiet accept|refuse|busy|none [<delay ms>]
//                                                 how the telephone gateway treats telephone and call-centre
//                                                 calls: whether the phone rings ("cs_ring"), how it answers after
//                                                 the delay (none: it does not)
//   phone_call <user> <number> [<show number>]    a telephone calls the user
//   clear                                         every script cleared
//   broker kill|restart                           the broker crashes, or comes back on its port
//   online <user>                                 "yes" when the user is online, else "no"
//
// <times> is a count, "once" or "always" (the default). The answer is one line: "ok", "ok <value>" or
// "error <why>". Blank lines and lines starting with '#' are ignored (the answer is empty).
std::string runEmulatorCommand(ServiceEmulator& emulator, const std::string& line);

}  // namespace doridoraz
