#pragma once
// The program's in-memory JSON value tree.
//
// Objects hold their members in ascending byte order of their names (a
// std::map over std::string compares like memcmp), so any text written from a
// value lists members sorted. Numbers keep their kind: unsigned 64-bit for
// integers >= 0, signed 64-bit for negative integers, double for numbers with a
// fraction or an exponent (and integers beyond the 64-bit ranges). "-0" is
// the unsigned 0 like any other zero; only the reader marks that it was
// written with a minus sign, for the few rules that judge how a number was
// written (see written_as_minus_zero).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarnix::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { null, boolean, uint64, int64, float64, string, array, object };

// "null", "boolean", "integer", "integer", "floating point", "string", "array", "object".
std::string_view kind_name(Kind kind);

class Value {
 public:
  Value() noexcept = default;  // null
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(b) {}
  // Any integer type. A non-negative signed integer is held as uint64, so a
  // value never has two representations.
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
  noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
      } else {
        data_ = static_cast<std::uint64_t>(i);
      }
    } else {
      data_ = static_cast<std::uint64_t>(i);
    }
  }
  Value(double d) noexcept : data_(d) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}

  // An explicitly signed integer that is stored as int64 only when negative.
  static Value from_i64(std::int64_t i) noexcept { return Value(i); }
  static Value from_u64(std::uint64_t u) noexcept { return Value(u); }
  // The unsigned 0 as read from the text "-0".
  static Value minus_zero() noexcept {
    Value v(std::uint64_t{0});
    v.minus_zero_ = true;
    return v;
  }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_u64() const noexcept { return kind() == Kind::uint64; }
  bool is_i64() const noexcept { return kind() == Kind::int64; }
  bool is_double() const noexcept { return kind() == Kind::float64; }
  bool is_number() const noexcept { return is_u64() || is_i64() || is_double(); }
  // True for the unsigned 0 that the input wrote as "-0". It equals 0, is
  // written as 0 and reads as 0 everywhere; a rule that keeps a number only
  // when it is written without a minus sign asks this.
  bool written_as_minus_zero() const noexcept { return minus_zero_; }
  bool is_integer() const noexcept { return is_u64() || is_i64(); }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Pointer accessors: nullptr when the value is of another kind.
  const bool* if_bool() const noexcept { return std::get_if<bool>(&data_); }
  const std::uint64_t* if_u64() const noexcept { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* if_i64() const noexcept { return std::get_if<std::int64_t>(&data_); }
  const double* if_double() const noexcept { return std::get_if<double>(&data_); }
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&data_); }
  std::string* if_string() noexcept { return std::get_if<std::string>(&data_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&data_); }
  Array* if_array() noexcept { return std::get_if<Array>(&data_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&data_); }
  Object* if_object() noexcept { return std::get_if<Object>(&data_); }

  // Checked conversions: the integer when this is an integer that fits the
  // requested type, else nullopt (doubles never convert, 1.0 included).
  std::optional<std::int64_t> as_i64() const noexcept;
  std::optional<std::uint64_t> as_u64() const noexcept;
  // Any number as a double (integers converted); nullopt for other kinds.
  std::optional<double> as_double() const noexcept;
  std::optional<bool> as_bool() const noexcept;
  // The text of a string value, else nullopt.
  std::optional<std::string_view> as_string() const noexcept;

  // Object member lookup; nullptr when this is not an object or has no such member.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  // Turns a null value into an empty object/array and returns it (for building).
  // Precondition: the value is null or already of that kind.
  Object& make_object();
  Array& make_array();
  // Sets a member (making this an object if it was null); returns the stored value.
  Value& set(std::string_view key, Value value);
  // Appends an element (making this an array if it was null).
  Value& push_back(Value value);

  // Same kind and same content; doubles compare with ==; objects member by member.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
  bool minus_zero_ = false;  // not part of the value: operator== ignores it
};

// Zeroes the bytes of every string in the tree (its whole buffer) and leaves
// the strings empty; for callers that hold secret-bearing arguments (PINs,
// recovery words, keys). Member names are not touched: they are the fixed
// names of a form, not data. Other values stay as they are.
void wipe_value(Value& value) noexcept;

}  // namespace tarnix::json
