/*
 * Converts PlistValue trees to and from XML property list text with pugixml, and reads and writes
 * them as files. Writing builds a pugixml document with a declaration, a DOCTYPE and a plist root,
 * then appendValue recurses over the value and appends one element per value. Reading loads the
 * text, takes the first element inside <plist>, and readValue dispatches on the element name to
 * readDictionary, readArray or readScalar, passing a depth so that nesting too deep fails. Every
 * failure message starts with "property list: " through malformed. The Array and Dictionary file
 * readers turn any failure or wrong kind into an empty container.
 */
#include "platform/property_list.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/base64.h"

namespace doridoraz {

namespace {

// Depth is 1 for the value inside <plist> and readValue fails only when depth exceeds this, so 256
// nested levels read and the 257th fails.
constexpr int kMaxDepth = 256;
// Scalars are trimmed of these characters, and Base64 text has them removed.
constexpr std::string_view kWhitespace = " \t\n\r";

Result malformed(const std::string& why) { return Result::failure(Result::kGeneric, "property list: " + why); }

Result malformedAt(pugi::xml_node node, const std::string& why) {
  // offset_debug is the node's byte offset in the parsed text, so the message says where the fault
  // lies.
  return malformed(why + " at offset " + std::to_string(node.offset_debug()));
}

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(kWhitespace);
  // All-whitespace text trims to an empty view, which the scalar parsers then reject.
  if (first == std::string_view::npos) {
    return {};
  }
  auto last = text.find_last_not_of(kWhitespace);
  // Example: " 1 " has first == 1 and last == 1, so substr(1, 1) gives "1".
  return text.substr(first, last - first + 1);
}

// ---- Text forms of scalar values.

std::string realText(double number) {
  char buffer[64];
  // to_chars without a format writes the shortest text that reads back to the same double: 0.1
  // gives "0.1" and 1e300 gives "1e+300". Infinity gives "inf", which from_chars reads back.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), number);
  return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string dateText(PlistValue::Date date) {
  // Flooring, not truncating, keeps the time of day non-negative before 1970. For example, -1 s
  // floors to day -1 with 86399 s left, which is written 1969-12-31T23:59:59Z.
  auto day = std::chrono::floor<std::chrono::days>(date);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss<std::chrono::seconds> time(date - day);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

template <typename Number>
bool readWholeNumber(std::string_view text, Number* number) {
  // from_chars takes no leading '+' or whitespace, so callers strip those first. A negative text
  // fails for an unsigned Number.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *number);
  // The whole text must be consumed, so "12a" and "0x10" fail even though they start with digits.
  return ec == std::errc() && end == text.data() + text.size();
}

// "YYYY-MM-DDTHH:MM:SSZ", nothing else.
std::optional<PlistValue::Date> parseDate(std::string_view text) {
  // Each 'd' must be an ASCII digit, and every other position must match this text exactly, so a
  // space instead of 'T' or a missing 'Z' fails.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) {
    return std::nullopt;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) {
      return std::nullopt;
    }
  }
  auto field = [&](size_t at, size_t width) {
    int value = 0;
    (void)readWholeNumber(text.substr(at, width), &value);
    return value;
  };
  std::chrono::year_month_day ymd{std::chrono::year(field(0, 4)), std::chrono::month(field(5, 2)),
                                  std::chrono::day(field(8, 2))};
  int hours = field(11, 2);
  int minutes = field(14, 2);
  int seconds = field(17, 2);
  // ymd.ok() rejects days that do not exist, such as 2024-02-30, and accepts 2000-02-29. Hour 24
  // and second 60 fail.
  if (!ymd.ok() || hours > 23 || minutes > 59 || seconds > 59) {
    return std::nullopt;
  }
  return std::chrono::sys_days(ymd) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
         std::chrono::seconds(seconds);
}

std::optional<PlistValue> parseInteger(std::string_view text) {
  // Negative texts read as int64, so -9223372036854775808 is the least value accepted and one
  // below it fails.
  if (!text.empty() && text.front() == '-') {
    int64_t number = 0;
    return readWholeNumber(text, &number) ? std::optional<PlistValue>(number) : std::nullopt;
  }
  if (!text.empty() && text.front() == '+') {
    // Only one '+' is removed: "+-1" leaves "-1", which the unsigned read rejects.
    text.remove_prefix(1);
  }
  // Non-negative texts read as uint64, so values up to 18446744073709551615 keep their full range
  // and 18446744073709551616 fails.
  uint64_t number = 0;
  return readWholeNumber(text, &number) ? std::optional<PlistValue>(number) : std::nullopt;
}

std::optional<double> parseReal(std::string_view text) {
  // from_chars does not take a leading '+'. It does read exponents, "inf" and "nan", so "-1.5e3"
  // gives -1500.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double number = 0;
  return readWholeNumber(text, &number) ? std::optional<double>(number) : std::nullopt;
}

// ---- Writing.

Result appendText(pugi::xml_node parent, const char* name, const std::string& text) {
  // pugixml takes text as a C string, so a NUL would silently cut it short. Keys pass through here
  // as well, so a NUL in a key is refused too.
  if (text.find('\0') != std::string::npos) {
    return malformed("text with a NUL character cannot be written");
  }
  // pugixml escapes markup characters such as < and & in this text when the document is saved.
  parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
  return Result::success();
}

Result appendValue(pugi::xml_node parent, const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::kString:
      return appendText(parent, "string", *value.asString());
    case PlistValue::Kind::kInteger:
      // A value that asInteger cannot give, such as one above the int64 maximum, is written from
      // asUnsigned.
      return appendText(parent, "integer",
                        value.asInteger() ? std::to_string(*value.asInteger()) : std::to_string(*value.asUnsigned()));
    case PlistValue::Kind::kReal:
      return appendText(parent, "real", realText(*value.asReal()));
    case PlistValue::Kind::kBool:
      // true and false are written as empty elements with no text.
      parent.append_child(*value.asBool() ? "true" : "false");
      return Result::success();
    case PlistValue::Kind::kData:
      return appendText(parent, "data", base64Encode(value.asData()->bytes));
    case PlistValue::Kind::kDate:
      return appendText(parent, "date", dateText(*value.asDate()));
    case PlistValue::Kind::kArray: {
      pugi::xml_node array = parent.append_child("array");
      for (const PlistValue& item : *value.asArray()) {
        // The first failure ends the walk; the caller discards the partly built document.
        if (Result appended = appendValue(array, item); !appended.ok()) {
          return appended;
        }
      }
      return Result::success();
    }
    case PlistValue::Kind::kDictionary: {
      pugi::xml_node dict = parent.append_child("dict");
      // Each entry becomes a <key> element followed by its value element, in the Dictionary's
      // iteration order.
      for (const auto& [key, item] : *value.asDictionary()) {
        Result appended = appendText(dict, "key", key);
        if (appended.ok()) {
          appended = appendValue(dict, item);
        }
        if (!appended.ok()) {
          return appended;
        }
      }
      return Result::success();
    }
  }
  // Reached only for a kind outside the cases above.
  return malformed("unknown kind of value");
}

// ---- Reading.

// All character data of an element, CDATA sections included.
std::string textOf(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node child : element.children()) {
    // Comments and processing instructions are skipped, so "<![CDATA[<not markup>]]>" contributes
    // its text unparsed.
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

// Forward declaration: readArray and readDictionary recurse through readValue.
Expected<PlistValue> readValue(pugi::xml_node element, int depth);

Expected<PlistValue> readArray(pugi::xml_node element, int depth) {
  PlistValue::Array array;
  for (pugi::xml_node child : element.children()) {
    // Whitespace text and comments between items are not values.
    if (child.type() != pugi::node_element) {
      continue;
    }
    // Each nested container adds one to depth, which readValue checks.
    auto item = readValue(child, depth + 1);
    if (!item.ok()) {
      return item;
    }
    array.push_back(std::move(item).value());
  }
  return PlistValue(std::move(array));
}

Expected<PlistValue> readDictionary(pugi::xml_node element, int depth) {
  PlistValue::Dictionary dict;
  // Holds a key still waiting for its value, so children must alternate between a key and a value.
  std::optional<std::string> key;
  for (pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    if (!key) {
      if (std::string_view(child.name()) != "key") {
        return malformedAt(child, std::string("<") + child.name() + "> where a <key> belongs");
      }
      // Key text is not trimmed.
      key = textOf(child);
      continue;
    }
    auto item = readValue(child, depth + 1);
    if (!item.ok()) {
      return item;
    }
    // A repeated key keeps its last value.
    dict.insert_or_assign(*std::exchange(key, std::nullopt), std::move(item).value());
  }
  // A key left pending at the end of the dictionary has no value.
  if (key) {
    return malformedAt(element, "key \"" + *key + "\" without a value");
  }
  return PlistValue(std::move(dict));
}

Expected<PlistValue> readScalar(pugi::xml_node element, std::string_view name) {
  // String text is kept untrimmed, so leading and trailing spaces and whitespace-only strings
  // survive a round trip. The other scalars are trimmed.
  std::string text = textOf(element);
  if (name == "string") {
    return PlistValue(std::move(text));
  }
  if (name == "integer") {
    if (auto number = parseInteger(trimmed(text))) {
      return *number;
    }
  } else if (name == "real") {
    if (auto number = parseReal(trimmed(text))) {
      return PlistValue(*number);
    }
  } else if (name == "data") {
    // Writers break Base64 into lines.
    std::erase_if(text, [](char c) { return kWhitespace.find(c) != std::string_view::npos; });
    // A failed decode, such as of "Zm9v!" or of "Zm9vY", falls through to the generic message
    // below.
    if (auto bytes = base64Decode(text); bytes.ok()) {
      return PlistValue(PlistValue::Data{std::move(bytes).value()});
    }
  } else if (name == "date") {
    if (auto date = parseDate(trimmed(text))) {
      return PlistValue(*date);
    }
  } else {
    // An unknown name fails with its own message, not the generic one.
    return malformedAt(element, "unknown element <" + std::string(name) + ">");
  }
  // Appended rather than added up: GCC 12 warns falsely (-Wrestrict) about "<" + std::string at -O2 and above.
  return malformedAt(element, std::string("<").append(name).append("> with a value that does not read as one"));
}

Expected<PlistValue> readValue(pugi::xml_node element, int depth) {
  // The depth check comes before dispatch, so a container nested too deep fails before its
  // children are read.
  if (depth > kMaxDepth) {
    return malformedAt(element, "nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  std::string_view name = element.name();
  if (name == "dict") {
    return readDictionary(element, depth);
  }
  if (name == "array") {
    return readArray(element, depth);
  }
  if (name == "true" || name == "false") {
    // Any content inside <true> or <false> is ignored.
    return PlistValue(name == "true");
  }
  return readScalar(element, name);
}

}  // namespace

Expected<std::string> propertyListText(const PlistValue& value) {
  pugi::xml_document document;
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  document.append_child(pugi::node_doctype).set_value("plist");
  pugi::xml_node plist = document.append_child("plist");
  plist.append_attribute("version") = "1.0";
  // A failed append, caused by NUL text, is returned as this function's failure.
  if (Result appended = appendValue(plist, value); !appended.ok()) {
    return appended;
  }
  std::ostringstream text;
  // Tab indentation with format_default puts each element on its own line, which is the form the
  // write test expects.
  document.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

Expected<PlistValue> parsePropertyList(std::string_view xml) {
  pugi::xml_document document;
  // Line ends are kept as written, so that a "\r" in a text survives a round trip; whitespace-only texts are kept.
  constexpr unsigned kOptions = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size(), kOptions, pugi::encoding_utf8);
  if (!parsed) {
    // pugixml's own description is used here, for example "No document element found" for empty or
    // non-XML text.
    return malformed(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
  }
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "plist") {
    return malformed("root element is <" + std::string(root.name()) + ">, not <plist>");
  }
  // Only the first element child is read; text, comments and any later elements inside <plist> are
  // not.
  pugi::xml_node value = root.find_child([](pugi::xml_node node) { return node.type() == pugi::node_element; });
  if (!value) {
    return malformedAt(root, "<plist> holds no value");
  }
  // The value inside <plist> counts as depth 1.
  return readValue(value, 1);
}

Result writePropertyListFile(const std::string& path, const PlistValue& value) {
  auto text = propertyListText(value);
  if (!text.ok()) {
    return text.result();
  }
  // The atomic write replaces the file as a whole, so a failed write leaves the old file in place.
  return writeFileAtomically(path, *text);
}

Expected<PlistValue> readPropertyListFile(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text.ok()) {
    return text.result();
  }
  return parsePropertyList(*text);
}

PlistValue::Array readPropertyListArray(const std::string& path) {
  auto value = readPropertyListFile(path);
  // A missing or unreadable file, bad text and a value of another kind all give an empty
  // container.
  if (!value.ok() || value->asArray() == nullptr) {
    return {};
  }
  // Moving the array out of a local value avoids copying it.
  return std::move(*value->asArray());
}

PlistValue::Dictionary readPropertyListDictionary(const std::string& path) {
  auto value = readPropertyListFile(path);
  if (!value.ok() || value->asDictionary() == nullptr) {
    return {};
  }
  return std::move(*value->asDictionary());
}

}  // namespace doridoraz
