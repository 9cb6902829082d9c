#pragma once

#include <memory>

#include "platform/result.h"
#include "testing/local_http_server.h"
#include "testing/service_emulator/token_book.h"

namespace doridoraz {

// The token service of the emulated provider: plain HTTP on 127.0.0.1, as a host's own server would be.
//
//   GET /token?rtcId=<user id>        a token for a user signed in with a user id
//   GET /token?customId=<account id>  a token for a custom account ("vRtcId" holds the user id the service gave it)
//
// Answers 200 with the token dictionary as JSON; 400 for a missing, doubled or unacceptable id; 404 for another
// path; 405 for another method. Ids are percent-decoded. Runs on the HTTP server's thread.
ScriptedHttpResponse answerTokenRequest(TokenBook& book, const ReceivedHttpRequest& request);

// Starts the token service over book, which must outlive it.
Expected<std::unique_ptr<LocalHttpServer>> startTokenService(TokenBook& book);

}  // namespace doridoraz
