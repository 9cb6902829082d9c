#pragma once

#include <json/value.h>

#include <optional>
#include <string_view>

namespace doridoraz {

// The dictionary of an XML answer of the storage service. The root element is not a level of its own: its child
// elements are the dictionary's keys. An element with only text gives its text, trimmed of white space; an element
// with child elements gives a nested dictionary (any text beside them is dropped); several sibling elements of one
// name give an array of them in document order, one alone gives its single value. Empty elements, comments and
// attributes are dropped. Nothing when the bytes are not well-formed XML or nest deeper than 64 elements. Any thread.
std::optional<Json::Value> blbXmlDictionary(std::string_view xml);

}  // namespace doridoraz
