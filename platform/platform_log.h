#pragma once

namespace doridoraz {

// The platform's own log, for the few lines that the library writes outside its loggers (a device probe, a module
// that fails to load): one line "<date> <time.ms> doridoraz[<pid>:<tid>] <message>" on standard error.
// Any thread; lines from several threads never interleave.
void platformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace doridoraz
