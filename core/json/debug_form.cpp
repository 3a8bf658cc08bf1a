#include "core/json/debug_form.hpp"

#include "core/json/number_format.hpp"
#include "core/json/writer.hpp"

namespace tarnix::json {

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
  std::string& out = field(name);
  if (!value) {
    out.append("None");
    return *this;
  }
  out.append("Some(");
  append_i64(out, *value);
  out.push_back(')');
  return *this;
}

DebugForm& DebugForm::optional_fraction(std::string_view name, const std::optional<double>& value) {
  std::string& out = field(name);
  if (!value) {
    out.append("None");
    return *this;
  }
  out.append("Some(");
  append_double(out, *value);
  out.push_back(')');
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

DebugForm& DebugForm::optional_raw(std::string_view name, const std::optional<std::string>& value) {
  std::string& out = field(name);
  if (!value) {
    out.append("None");
    return *this;
  }
  out.append("Some(").append(*value).push_back(')');
  return *this;
}

std::string DebugForm::finish() {
  out_.append(" }");
  return std::move(out_);
}

void append_debug_optional_text(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out.append("None");
    return;
  }
  out.append("Some(");
  append_string(out, *value);
  out.push_back(')');
}

}  // namespace tarnix::json
