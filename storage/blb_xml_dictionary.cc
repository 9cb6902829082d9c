#include "storage/blb_xml_dictionary.h"

#include <pugixml.hpp>
#include <string>

namespace doridoraz {

namespace {

// Deeper documents are refused, so that converting them cannot exhaust the stack.
constexpr int kMaxDepth = 64;

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return "";
  }
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

bool hasChildElement(const pugi::xml_node& node) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_element) {
      return true;
    }
  }
  return false;
}

// Adds value under name: the first value stays single, a second turns the entry into an array.
void addValue(Json::Value& dictionary, const char* name, Json::Value value) {
  if (!dictionary.isMember(name)) {
    dictionary[name] = std::move(value);
    return;
  }
  Json::Value& existing = dictionary[name];
  if (!existing.isArray()) {
    Json::Value array(Json::arrayValue);
    array.append(std::move(existing));
    existing = std::move(array);
  }
  existing.append(std::move(value));
}

// The dictionary of node's child elements; nothing when they nest too deep.
std::optional<Json::Value> childrenDictionary(const pugi::xml_node& node, int depth) {
  if (depth > kMaxDepth) {
    return std::nullopt;
  }
  Json::Value dictionary(Json::objectValue);
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    if (hasChildElement(child)) {
      std::optional<Json::Value> nested = childrenDictionary(child, depth + 1);
      if (!nested) {
        return std::nullopt;
      }
      if (!nested->empty()) {
        addValue(dictionary, child.name(), std::move(*nested));
      }
      continue;
    }
    std::string text;
    for (const pugi::xml_node& part : child.children()) {
      if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
        text += part.value();
      }
    }
    text = trimmed(text);
    if (!text.empty()) {
      addValue(dictionary, child.name(), Json::Value(text));
    }
  }
  return dictionary;
}

}  // namespace

std::optional<Json::Value> blbXmlDictionary(std::string_view xml) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return std::nullopt;
  }
  const pugi::xml_node root = document.document_element();
  if (!root) {
    return std::nullopt;
  }
  return childrenDictionary(root, 1);
}

}  // namespace doridoraz
