/*
 * Converts between JSON values and property-list values by recursing through arrays and objects,
 * one kind at a time. plistFromJson returns the first failure it meets anywhere in the tree
 * unchanged, so a null deep inside gives the same message as a null at the top. jsonFromPlist
 * cannot fail, because every kind has a JSON form: data becomes its Base64 text and a date its
 * second count.
 */
#include "platform/plist_json.h"

#include "platform/base64.h"

namespace doridoraz {

Expected<PlistValue> plistFromJson(const Json::Value& json) {
  switch (json.type()) {
    case Json::nullValue:
      return Result::failure(Result::kGeneric, "a property list cannot hold null");
    case Json::intValue:
      return PlistValue(json.asInt64());
    case Json::uintValue:
      return PlistValue(json.asUInt64());
    case Json::realValue:
      return PlistValue(json.asDouble());
    case Json::stringValue:
      return PlistValue(json.asString());
    case Json::booleanValue:
      return PlistValue(json.asBool());
    case Json::arrayValue: {
      PlistValue::Array array;
      for (const Json::Value& item : json) {
        auto converted = plistFromJson(item);
        if (!converted.ok()) {
          // The failure is passed up as it stands, and the items converted so far are dropped.
          return converted;
        }
        array.push_back(std::move(converted).value());
      }
      return PlistValue(std::move(array));
    }
    case Json::objectValue: {
      PlistValue::Dictionary dict;
      for (auto it = json.begin(); it != json.end(); ++it) {
        auto converted = plistFromJson(*it);
        if (!converted.ok()) {
          return converted;
        }
        // Dictionary is a sorted map, so the keys end up in sorted order whatever the object's
        // order was.
        dict.insert_or_assign(it.name(), std::move(converted).value());
      }
      return PlistValue(std::move(dict));
    }
  }
  return Result::failure(Result::kGeneric, "unknown JSON value type");
}

Json::Value jsonFromPlist(const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::kString:
      return *value.asString();
    case PlistValue::Kind::kInteger:
      // Integers that fit int64 go out signed. Any other integer lies above the int64 maximum and
      // can only be stored unsigned, so asUnsigned answers for it. Example: -3 stays Int64, and
      // 18446744073709551615 becomes UInt64.
      if (auto number = value.asInteger()) {
        return Json::Value(Json::Int64{*number});
      }
      return Json::Value(Json::UInt64{*value.asUnsigned()});
    case PlistValue::Kind::kReal:
      return *value.asReal();
    case PlistValue::Kind::kBool:
      return *value.asBool();
    case PlistValue::Kind::kData:
      return base64Encode(value.asData()->bytes);
    case PlistValue::Kind::kDate:
      return Json::Value(Json::Int64{value.asDate()->time_since_epoch().count()});
    case PlistValue::Kind::kArray: {
      Json::Value array(Json::arrayValue);
      for (const PlistValue& item : *value.asArray()) {
        array.append(jsonFromPlist(item));
      }
      return array;
    }
    case PlistValue::Kind::kDictionary: {
      Json::Value object(Json::objectValue);
      for (const auto& [key, item] : *value.asDictionary()) {
        object[key] = jsonFromPlist(item);
      }
      return object;
    }
  }
  return Json::Value();
}

}  // namespace doridoraz
