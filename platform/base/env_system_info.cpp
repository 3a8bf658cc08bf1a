#include "platform/base/env_system_info.hpp"

#include <cstdlib>

#include "platform/base/text.hpp"

namespace tarnix::platform {

EnvironmentReader process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> read_unicode_variable(const EnvironmentReader& env, const char* name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string env_device_name(const EnvironmentReader& env) {
  // A set but blank COMPUTERNAME gives "Desktop" without looking at HOSTNAME.
  auto value = read_unicode_variable(env, "COMPUTERNAME");
  if (!value) value = read_unicode_variable(env, "HOSTNAME");
  if (value) {
    const std::string_view trimmed = trim_unicode_space(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "Desktop";
}

DateLocaleConfig env_date_locale(const EnvironmentReader& env) {
  auto identifier = read_unicode_variable(env, "LC_ALL");
  if (!identifier) identifier = read_unicode_variable(env, "LANG");
  std::string id = identifier.value_or("en-US");
  // POSIX names as Linux sets them ("C.UTF-8", "de_DE.UTF-8@euro"): the
  // codeset says nothing about dates, and "C" is no language for the page.
  const std::size_t at = id.find('@');
  std::string base = id.substr(0, at);
  if (const std::size_t dot = base.find('.'); dot != std::string::npos) base.erase(dot);
  if (base == "C" || base == "POSIX") base = "en-US";
  id = base + (at == std::string::npos ? std::string() : id.substr(at));
  return build_date_locale_config(id, false, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, false);
}

}  // namespace tarnix::platform
