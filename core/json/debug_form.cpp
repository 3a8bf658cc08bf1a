/*
 * Builds the debug text of a record by appending to one string. Each member method calls `field`,
 * which writes the separator and name and returns the buffer, then appends the value to it.
 * Members therefore appear in the order of the calls, and `finish` must come last.
 */
#include "core/json/debug_form.hpp"

#include "core/json/number_format.hpp"
#include "core/json/writer.hpp"

namespace tarnix::json {
namespace {

// Some(<value as `write` puts it>) or None.
template <class T, class Write>
void append_debug_optional(std::string& out, const std::optional<T>& value, Write write) {
  if (!value) {
    out.append("None");
    return;
  }
  out.append("Some(");
  write(out, *value);
  out.push_back(')');
}

}  // namespace

// Opening and closing each bring their own space, so a form without members reads "Name {  }" with
// two.
DebugForm::DebugForm(std::string_view type_name) : out_(type_name) {
  out_.append(" { ");
}

std::string& DebugForm::field(std::string_view name) {
  if (!first_) out_.append(", ");
  first_ = false;
  out_.append(name).append(": ");
  return out_;
}

DebugForm& DebugForm::text(std::string_view name, std::string_view value) {
  append_string(field(name), value);
  return *this;
}

DebugForm& DebugForm::optional_text(std::string_view name, const std::optional<std::string>& value) {
  append_debug_optional_text(field(name), value);
  return *this;
}

DebugForm& DebugForm::number(std::string_view name, std::int64_t value) {
  append_i64(field(name), value);
  return *this;
}

DebugForm& DebugForm::unsigned_number(std::string_view name, std::uint64_t value) {
  append_u64(field(name), value);
  return *this;
}

DebugForm& DebugForm::optional_number(std::string_view name, const std::optional<std::int64_t>& value) {
  // `append_i64` is a template, so the instance must be spelled out for `Write` to be deduced.
  append_debug_optional(field(name), value, append_i64<std::string>);
  return *this;
}

DebugForm& DebugForm::optional_fraction(std::string_view name, const std::optional<double>& value) {
  // An absent value gives None, but a present NaN gives Some(null), as `append_double` writes it.
  append_debug_optional(field(name), value, append_double);
  return *this;
}

// Adds no quotes: `<redacted>` becomes Some(<redacted>), where `optional_text` would quote it.
DebugForm& DebugForm::optional_raw(std::string_view name, const std::optional<std::string>& value) {
  append_debug_optional(field(name), value,
                        [](std::string& out, const std::string& text) { out.append(text); });
  return *this;
}

DebugForm& DebugForm::flag(std::string_view name, bool value) {
  append_bool(field(name), value);
  return *this;
}

DebugForm& DebugForm::raw(std::string_view name, std::string_view value) {
  field(name).append(value);
  return *this;
}

std::string DebugForm::finish() {
  out_.append(" }");
  // A member is not moved implicitly on return, hence the explicit move.
  return std::move(out_);
}

void append_debug_optional_text(std::string& out, const std::optional<std::string>& value) {
  append_debug_optional(out, value, [](std::string& o, const std::string& text) { append_string(o, text); });
}

}  // namespace tarnix::json
