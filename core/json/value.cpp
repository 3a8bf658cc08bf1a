/*
 * Implements the out-of-line part of the JSON value tree: typed reads, member lookup, building,
 * comparison and wiping. The reads go through the variant's pointer accessors and answer a kind
 * mismatch with an empty result. The builders turn a null into a container first, and set and
 * push_back rely on that step. Comparison and wiping descend through nested arrays and objects.
 */
#include "core/json/value.hpp"

#include <limits>

#include "core/util/secure.hpp"

namespace tarnix::json {

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "boolean";
    case Kind::uint64:
    case Kind::int64:
      return "integer";
    case Kind::float64:
      return "floating point";
    case Kind::string:
      return "string";
    case Kind::array:
      return "array";
    case Kind::object:
      return "object";
  }
  return "value";
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (const auto* u = if_u64()) {
    // Values above 9223372036854775807 are refused here, since the cast would turn them negative.
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
  }
  if (const auto* i = if_i64()) return *i;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (const auto* u = if_u64()) return *u;
  return std::nullopt;  // negative integers are always int64
}

std::optional<double> Value::as_double() const noexcept {
  if (const auto* d = if_double()) return *d;
  // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
  if (const auto* u = if_u64()) return static_cast<double>(*u);
  if (const auto* i = if_i64()) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<bool> Value::as_bool() const noexcept {
  if (const auto* b = if_bool()) return *b;
  return std::nullopt;
}

std::optional<std::string_view> Value::as_string() const noexcept {
  // The view points into this value's own string, so it must not outlive or span a change to it.
  if (const auto* s = if_string()) return std::string_view(*s);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* o = if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) noexcept {
  Object* o = if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Object& Value::make_object() {
  if (is_null()) data_ = Object{};
  // On any other kind std::get throws std::bad_variant_access, so existing content is not
  // overwritten.
  return std::get<Object>(data_);
}

Array& Value::make_array() {
  if (is_null()) data_ = Array{};
  return std::get<Array>(data_);
}

Value& Value::set(std::string_view key, Value value) {
  Object& o = make_object();
  auto it = o.find(key);
  if (it != o.end()) {
    it->second = std::move(value);
    return it->second;
  }
  return o.emplace(std::string(key), std::move(value)).first->second;
}

Value& Value::push_back(Value value) {
  // The returned reference lasts only until the array next reallocates.
  return make_array().emplace_back(std::move(value));
}

bool operator==(const Value& a, const Value& b) noexcept {
  // The variant compares the held alternative first, so integer 1 and double 1.0 differ.
  return a.data_ == b.data_;
}

void wipe_value(Value& value) noexcept {
  if (std::string* s = value.if_string()) {
    // Uses capacity, not size, to cover bytes left behind by earlier, longer content.
    secure_zero(s->data(), s->capacity());
    s->clear();
  } else if (Array* a = value.if_array()) {
    for (Value& element : *a) wipe_value(element);
  } else if (Object* o = value.if_object()) {
    for (auto& member : *o) wipe_value(member.second);
  }
}

}  // namespace tarnix::json
