#include "platform/platform_log.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/printf_text.h"

namespace doridoraz {

void platformLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = vprintfText(format, args);
  va_end(args);

  // The real clock, not the process clock: these lines must not depend on an installed test dispatcher.
  const int64_t nowMs = systemNowMs();
  const time_t seconds = static_cast<time_t>(nowMs / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  // One fprintf per line: stdio locks the stream for the whole call.
  std::fprintf(stderr, "%s.%03d doridoraz[%d:%d] %s\n", stamp, static_cast<int>(nowMs % 1000),
               static_cast<int>(getpid()), static_cast<int>(gettid()), message.c_str());
}

}  // namespace doridoraz
