#pragma once
// The debug form of a record, as error texts and test failures print it:
//   Name { field: value, other: Some("text"), absent: None }
// Texts are quoted and escaped as JSON strings; an optional member is
// Some(value) or None.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::json {

class DebugForm {
 public:
  explicit DebugForm(std::string_view type_name);

  DebugForm& text(std::string_view name, std::string_view value);
  DebugForm& optional_text(std::string_view name, const std::optional<std::string>& value);
  DebugForm& number(std::string_view name, std::int64_t value);
  DebugForm& unsigned_number(std::string_view name, std::uint64_t value);
  DebugForm& optional_number(std::string_view name, const std::optional<std::int64_t>& value);
  DebugForm& optional_fraction(std::string_view name, const std::optional<double>& value);
  DebugForm& flag(std::string_view name, bool value);
  // A value already in its debug form (a nested record, "<redacted>").
  DebugForm& raw(std::string_view name, std::string_view value);
  DebugForm& optional_raw(std::string_view name, const std::optional<std::string>& value);

  // Closes the form and hands its text over; the form is spent.
  std::string finish();

 private:
  std::string& field(std::string_view name);

  std::string out_;
  bool first_ = true;
};

// Some("text") or None.
void append_debug_optional_text(std::string& out, const std::optional<std::string>& value);

}  // namespace tarnix::json
