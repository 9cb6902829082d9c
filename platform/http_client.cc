#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

namespace doridoraz {

namespace {

bool hasLineBreakOrZero(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

Result checkHttpRequestIsSendable(const HttpRequest& request) {
  const bool methodIsWord =
      !request.method.empty() && std::all_of(request.method.begin(), request.method.end(),
                                             [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  if (!methodIsWord) {
    return Result::failure(HttpErrorCode::kInvalidRequest, "the method is not a word");
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreakOrZero(name) || name.find(':') != std::string::npos) {
      return Result::failure(HttpErrorCode::kInvalidRequest, "a header name is empty or holds a separator");
    }
    if (hasLineBreakOrZero(value)) {
      return Result::failure(HttpErrorCode::kInvalidRequest, "the value of header " + name + " holds a line break");
    }
  }
  return Result::success();
}

}  // namespace doridoraz
