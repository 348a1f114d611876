// JSON access for every layer: parsing that never throws, and member reads
// that fall back to a default instead of failing on a missing key or a member
// of the wrong type.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace zelto::json {

using Value = nlohmann::json;

// The deepest nesting of arrays and objects a parsed document may have.
// Parsing itself needs no stack, but a value is copied, compared, dumped and
// converted recursively, so a document nested a hundred thousand levels deep
// overflows the stack of the first thread that copies it. No document this
// browser reads comes near this depth.
inline constexpr size_t kMaxDepth = 512;

// Whether no array or object in `text` opens deeper than kMaxDepth. Brackets
// inside strings do not count; for text that is not JSON the answer only
// says that the scan found no deeper bracket.
inline bool DepthWithinLimit(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Parses one whole JSON document. An optional UTF-8 byte-order mark is
// skipped; comments, trailing commas, trailing text, empty input and nesting
// deeper than kMaxDepth are errors. On error the result is the discarded
// value (`is_discarded()`). Every JSON that comes from outside the process is
// read through here, so that nothing deeper ever exists as a value.
inline Value Parse(std::string_view text) {
  if (!DepthWithinLimit(text)) return Value(Value::value_t::discarded);
  return Value::parse(text.begin(), text.end(), /*cb=*/nullptr,
                      /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

// Parse, with every ill-formed UTF-8 sequence read as U+FFFD first, so one
// bad byte in a string does not make the whole document unreadable.
inline Value ParseRepairingUtf8(std::string_view text) {
  return core::IsValidUtf8(text) ? Parse(text) : Parse(core::WithValidUtf8(text));
}

// The shared empty array and object handed out by Arr and Obj for missing or
// mistyped members. Made once, never changed, alive until the process ends.
inline const Value& EmptyArray() {
  static const Value* const empty = new Value(Value::array());
  return *empty;
}
inline const Value& EmptyObject() {
  static const Value* const empty = new Value(Value::object());
  return *empty;
}

// The member `key` of `value`, or null when `value` is not an object or has no
// such member. The lookup uses the key as given, without building a string.
inline const Value* Get(const Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto& object = value.get_ref<const Value::object_t&>();
  auto it = object.find(std::string_view(key));
  return it == object.end() ? nullptr : &it->second;
}

inline std::string Str(const Value& value, const char* key, std::string fallback = {}) {
  const Value* member = Get(value, key);
  if (member == nullptr || !member->is_string()) return fallback;
  return member->get_ref<const std::string&>();
}

// Integers give their low 32 bits as a signed value; floating-point values are
// truncated toward zero and clamped to the 32-bit range (NaN gives the default).
inline int32_t Int(const Value& value, const char* key, int32_t fallback = 0) {
  const Value* member = Get(value, key);
  if (member == nullptr) return fallback;
  if (member->is_number_unsigned()) {
    return static_cast<int32_t>(static_cast<uint32_t>(member->get<uint64_t>()));
  }
  if (member->is_number_integer()) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(member->get<int64_t>())));
  }
  if (member->is_number_float()) {
    double number = std::trunc(member->get<double>());
    if (std::isnan(number)) return fallback;
    if (number >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
      return std::numeric_limits<int32_t>::max();
    }
    if (number <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
      return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(number);
  }
  return fallback;
}

// Unix times and counts: integers exactly (unsigned ones above the signed
// range give its top), floating-point values truncated toward zero and
// clamped to the signed 64-bit range; NaN and other types give the default.
inline int64_t Int64(const Value& value, const char* key, int64_t fallback = 0) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Value* member = Get(value, key);
  if (member == nullptr) return fallback;
  if (member->is_number_unsigned()) {
    uint64_t number = member->get<uint64_t>();
    return number > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(number);
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  if (member->is_number_float()) {
    double number = std::trunc(member->get<double>());
    if (std::isnan(number)) return fallback;
    // 2^63 is exactly representable; anything at or above it is out of range.
    if (number >= 9223372036854775808.0) return kMax;
    if (number <= static_cast<double>(kMin)) return kMin;
    return static_cast<int64_t>(number);
  }
  return fallback;
}

inline bool Bool(const Value& value, const char* key, bool fallback = false) {
  const Value* member = Get(value, key);
  if (member == nullptr || !member->is_boolean()) return fallback;
  return member->get<bool>();
}

inline double Num(const Value& value, const char* key, double fallback = 0.0) {
  const Value* member = Get(value, key);
  if (member == nullptr) return fallback;
  if (member->is_number_unsigned()) return static_cast<double>(member->get<uint64_t>());
  if (member->is_number_integer()) return static_cast<double>(member->get<int64_t>());
  if (member->is_number_float()) return member->get<double>();
  return fallback;
}

inline const Value& Arr(const Value& value, const char* key) {
  const Value* member = Get(value, key);
  if (member == nullptr || !member->is_array()) return EmptyArray();
  return *member;
}

inline const Value& Obj(const Value& value, const char* key) {
  const Value* member = Get(value, key);
  if (member == nullptr || !member->is_object()) return EmptyObject();
  return *member;
}

}  // namespace zelto::json
