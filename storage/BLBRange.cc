/*
 * Turns a byte range into its Range header value, choosing the form by which positions are
 * negative. description() only adds a prefix.
 */
#include "storage/BLBRange.h"

namespace doridoraz {

std::string BLBRange::toHeaderString() const {
  const std::string start = std::to_string(startPosition);
  const std::string end = std::to_string(endPosition);
  // Start given, end not: an open range, e.g. 100 and -1 give "bytes=100-".
  if (startPosition >= 0 && endPosition < 0) {
    return "bytes=" + start + "-";
  }
  // End only: a suffix range, e.g. -1 and 500 give "bytes=-500".
  if (startPosition < 0 && endPosition >= 0) {
    return "bytes=-" + end;
  }
  // Both given, e.g. 0 and 99 give "bytes=0-99"; both negative, e.g. -1 and -1 give "bytes=-1--1".
  return "bytes=" + start + "-" + end;
}

std::string BLBRange::description() const { return "Range: " + toHeaderString(); }

}  // namespace doridoraz
