// Received JSON text as the value count sees it before any reader builds a tree: the count never falls short of
// the values that the lenient reader (the engine's settings, comments and all) builds, equals those of strict JSON,
// stops one past its limit, and the common reading road takes no text of more values than its bound.

#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/json_object_reader.h"
#include "platform/json_text.h"
#include "platform/json_value_count.h"

namespace doridoraz {
namespace {

constexpr int kDepth = 256;

std::unique_ptr<Json::CharReader> lenientReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  builder["stackLimit"] = kDepth;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

std::unique_ptr<Json::CharReader> strictReader() {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = kDepth;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// The values of a tree, the root among them; a tree is no deeper than the readers' limit.
size_t treeValues(const Json::Value& value) {
  size_t count = 1;
  for (const Json::Value& child : value) {
    count += treeValues(child);
  }
  return count;
}

// The tree that reader builds of text, or null when it refuses it (also by throwing, past its depth limit).
std::unique_ptr<Json::Value> treeOf(Json::CharReader& reader, std::string_view text) {
  auto tree = std::make_unique<Json::Value>();
  try {
    if (reader.parse(text.data(), text.data() + text.size(), tree.get(), nullptr)) {
      return tree;
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace
}  // namespace doridoraz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doridoraz;
  static const std::unique_ptr<Json::CharReader> lenient = lenientReader();
  static const std::unique_ptr<Json::CharReader> strict = strictReader();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const size_t counted = countJsonValues(text, std::numeric_limits<size_t>::max() - 1);
  fuzzCheck(counted >= 1, "every text counts its outermost value");
  for (const size_t limit : {size_t{0}, size_t{1}, size_t{7}, counted, counted - 1}) {
    fuzzCheck(countJsonValues(text, limit) == (counted <= limit ? counted : limit + 1), "counting stops past limit");
  }
  if (const auto tree = treeOf(*lenient, text)) {
    fuzzCheck(counted >= treeValues(*tree), "the count never falls short of what the lenient reader builds");
  }
  if (const auto tree = treeOf(*strict, text)) {
    // The strict reader still takes a trailing comma after an empty member name, which is counted as a value: the
    // text it reads is bounded from above, and the strict JSON a writer makes of its tree is counted exactly.
    const size_t values = treeValues(*tree);
    fuzzCheck(counted >= values, "the count never falls short of what the strict reader builds");
    if (const std::optional<std::string> written = compactJsonText(*tree)) {
      fuzzCheck(countJsonValues(*written, values) == values, "strict JSON is counted exactly");
    }
  }
  if (readJsonValue(*lenient, text).ok()) {
    fuzzCheck(counted <= kMaxJsonValues, "the reading road takes no text of more values than the bound");
  }
  return 0;
}
