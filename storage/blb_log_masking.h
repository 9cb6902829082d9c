#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace doridoraz {

// Answers of the storage service as log lines show them. A refusal of a signed request echoes what the request was
// signed with: the access key id ("AccessKeyId"), the signature ("SignatureProvided") and the text signed
// ("StringToSign", which holds "x-blb-security-token:<token>" for temporary credentials; "StringToSignBytes", the
// same text in hex). Their values become kBLBMaskedHeaderValue in the logged copy; the error handed to the caller
// keeps them. Any thread; no state.

// An error document (XML) for a log line: the content of each element named above is masked, also in a body that
// is cut short or not well-formed; everything else is kept as it is.
std::string blbMaskedErrorBody(std::string_view body);

// An error's description for a log line: its details ("UserInfo") with the members named above masked, at any depth.
std::string blbMaskedErrorDescription(const Error& error);

}  // namespace doridoraz
