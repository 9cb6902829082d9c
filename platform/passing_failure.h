#pragma once

#include <cerrno>

#include "platform/result.h"

namespace doridoraz {

// Whether a failed file operation may succeed when tried again without anyone changing the machine: no descriptor or
// memory left, a disk that fails or is full for a while, a network file system's moment, an interrupted call, a
// folder taken away that may be made again. Every other failure (no permission, a read-only file system, a folder or
// a file where the other should be, a link, a name too long, a failure with no system code) stays until someone
// changes what stands in the way, so a store does not try it again at every use.
inline bool isPassingFailure(const Result& failure) {
  switch (failure.code()) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
    case ENOSPC:
    case EDQUOT:
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ESTALE:
    case ETIMEDOUT:
    case ENOENT:
      return true;
    default:
      return false;
  }
}

}  // namespace doridoraz
