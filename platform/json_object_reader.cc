/*
 * Parses a text with a JsonCpp reader that the caller supplies, refusing the text before parsing
 * when it holds too many values, and turns every failure, including a thrown exception, into a
 * result; readJsonObject then keeps only an object.
 */
#include "platform/json_object_reader.h"

#include <exception>
#include <string>

namespace doridoraz {

Expected<Json::Value> readJsonValue(Json::CharReader& reader, std::string_view text, size_t maxValues) {
  // Counted first: a text of many small values would cost far more as a tree than its length.
  if (maxValues != kAnyNumberOfJsonValues && countJsonValues(text, maxValues) > maxValues) {
    return Result::failure(Result::kGeneric, "more than " + std::to_string(maxValues) + " values");
  }
  Json::Value root;
  std::string errors;
  try {
    if (!reader.parse(text.data(), text.data() + text.size(), &root, &errors)) {
      // When the reader gives no description, "not JSON" stands in so that the failure always
      // carries a message.
      return Result::failure(Result::kGeneric, errors.empty() ? "not JSON" : errors);
    }
  } catch (const std::exception& failure) {
    // Any std::exception from parse becomes a failure carrying the exception's message.
    return Result::failure(Result::kGeneric, failure.what());
  }
  return root;
}

std::optional<Json::Value> readJsonObject(Json::CharReader& reader, std::string_view text, size_t maxValues) {
  Expected<Json::Value> root = readJsonValue(reader, text, maxValues);
  // A failed read and a value that is not an object both give nothing; the failure's message is
  // dropped.
  if (!root.ok() || !root->isObject()) {
    return std::nullopt;
  }
  // Moving out of the Expected hands over the parsed tree without copying it.
  return std::move(root).value();
}

}  // namespace doridoraz
