/*
 * Reads a remote session description: readRemoteSdp splits it into lines, requires "v=0" first and
 * o=, s=, t= lines before the first m= line, and passes m= lines to readMediaLine and a= lines to
 * readAttribute, which in turn uses readCandidate. Words split on spaces and numbers are read
 * whole by std::from_chars, so trailing junk or an out-of-range value refuses a field.
 */
#include "mediaengine/sdp_reader.h"

#include <cctype>
#include <charconv>
#include <string>
#include <utility>

namespace doridoraz {

namespace {

// Runs of spaces are skipped, so no word is empty; only ' ' separates words, and a tab stays
// inside a word.
std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && text[start] == ' ') {
      ++start;
    }
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > start) {
      words.push_back(text.substr(start, end - start));
    }
    start = end;
  }
  return words;
}

template <typename Number>
std::optional<Number> readNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A final newline adds no empty line, but a blank line between others is kept; a CR is stripped
// only at a line's end.
std::vector<std::string_view> splitLines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < sdp.size()) {
    size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) {
      end = sdp.size();
    }
    std::string_view line = sdp.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Reads "m=<kind> <port> <proto> <formats...>".
std::optional<RemoteMediaSection> readMediaLine(std::string_view value) {
  // Needs kind, port, proto and at least one format; only kind and port are kept.
  const std::vector<std::string_view> words = splitWords(value);
  if (words.size() < 4) {
    return std::nullopt;
  }
  const auto port = readNumber<uint16_t>(words[1]);
  if (!port) {
    return std::nullopt;
  }
  return RemoteMediaSection{std::string(words[0]), *port, {}};
}

// takeFirst fills only an empty field, so a session-level value wins over later section ones; an
// "a=mid:" goes to the latest section, replacing any earlier one, and an unreadable candidate is
// skipped.
void readAttribute(std::string_view attribute, RemoteSdpSummary& summary) {
  auto takeFirst = [&](std::string_view name, std::string& field) {
    if (field.empty() && startsWith(attribute, name)) {
      field = std::string(attribute.substr(name.size()));
    }
  };
  takeFirst("ice-ufrag:", summary.iceUfrag);
  takeFirst("ice-pwd:", summary.icePwd);
  takeFirst("fingerprint:", summary.fingerprint);
  if (startsWith(attribute, "mid:") && !summary.media.empty()) {
    summary.media.back().mid = std::string(attribute.substr(4));
  }
  if (startsWith(attribute, "candidate:")) {
    if (auto candidate = readCandidate(attribute)) {
      // A candidate before any m= line gets index 0, like one in the first section.
      const size_t mediaIndex = summary.media.empty() ? 0 : summary.media.size() - 1;
      summary.candidates.push_back(RemoteSdpCandidate{std::move(*candidate), mediaIndex});
    }
  }
}

}  // namespace

std::optional<IceCandidate> readCandidate(std::string_view text) {
  if (startsWith(text, "a=")) {
    text.remove_prefix(2);
  }
  if (!startsWith(text, "candidate:")) {
    return std::nullopt;
  }
  // Word indexes after "candidate:": foundation 0, component 1, transport 2, priority 3, address
  // 4, port 5, "typ" 6, type 7; later words are ignored.
  const std::vector<std::string_view> words = splitWords(text.substr(10));
  if (words.size() < 8 || words[6] != "typ") {
    return std::nullopt;
  }
  const auto component = readNumber<int>(words[1]);
  const auto priority = readNumber<uint32_t>(words[3]);
  const auto port = readNumber<uint16_t>(words[5]);
  if (!component || *component < 1 || *component > 256 || !priority || !port || *port == 0 || words[4].empty()) {
    return std::nullopt;
  }
  return IceCandidate{std::string(words[0]), *component, std::string(words[2]), *priority,
                      std::string(words[4]), *port,      std::string(words[7])};
}

std::optional<RemoteSdpSummary> readRemoteSdp(std::string_view sdp) {
  std::vector<std::string_view> lines = splitLines(sdp);
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  if (lines.empty() || lines.front() != "v=0") {
    return std::nullopt;
  }
  RemoteSdpSummary summary;
  bool hasOrigin = false, hasName = false, hasTiming = false;
  for (std::string_view line : lines) {
    // Every line, "v=0" included, needs a lower-case letter then '='; one blank or typeless line
    // refuses the whole text.
    if (line.size() < 2 || line[1] != '=' || !std::islower(static_cast<unsigned char>(line[0]))) {
      return std::nullopt;
    }
    const char type = line[0];
    const std::string_view value = line.substr(2);
    // o=, s= and t= count only before the first media section.
    if (summary.media.empty()) {
      hasOrigin = hasOrigin || type == 'o';
      hasName = hasName || type == 's';
      hasTiming = hasTiming || type == 't';
    }
    if (type == 'm') {
      if (!hasOrigin || !hasName || !hasTiming) {
        return std::nullopt;
      }
      auto section = readMediaLine(value);
      if (!section) {
        return std::nullopt;
      }
      summary.media.push_back(std::move(*section));
    } else if (type == 'a') {
      readAttribute(value, summary);
    }
  }
  if (summary.media.empty()) {
    return std::nullopt;
  }
  return summary;
}

}  // namespace doridoraz
