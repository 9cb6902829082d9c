#pragma once

namespace doridoraz {

// Initialises OpenSSL for the process, once, without the clean-up that OpenSSL would otherwise run at exit: the
// process may end (a host returning from main while signed in) while a queue or engine thread of the library still
// hashes, encrypts or speaks TLS, and that clean-up frees the locks and tables such a thread is using. The memory is
// left to the end of the process instead. Whichever OpenSSL initialisation comes first decides this for the
// process, so every unit that calls into OpenSSL, libcurl or libmosquitto calls this before anything else.
// A failure is not reported here: every later OpenSSL call then fails, and its caller reports that failure.
// Any thread; later calls return at once.
void initOpenSsl();

}  // namespace doridoraz
