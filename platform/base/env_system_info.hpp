#pragma once
// The system-information double of the self-test modes: a fixed data folder,
// the device name and locale from environment variables.
#include <functional>
#include <optional>

#include "platform/base/services.hpp"

namespace tarnix::platform {

// Reads one environment variable; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader process_environment();

// The value of a variable when it is set and valid Unicode (UTF-8 here).
std::optional<std::string> read_unicode_variable(const EnvironmentReader& env, const char* name);

// COMPUTERNAME, else (only when it is unset or not Unicode) HOSTNAME, trimmed;
// "Desktop" when that gives nothing.
std::string env_device_name(const EnvironmentReader& env);
// The settings of LC_ALL, else LANG (each when set and Unicode, even empty), else "en-US".
DateLocaleConfig env_date_locale(const EnvironmentReader& env);

class EnvSystemInfo final : public SystemInfo {
 public:
  explicit EnvSystemInfo(std::filesystem::path data_dir, EnvironmentReader env = process_environment())
      : data_dir_(std::move(data_dir)), env_(std::move(env)) {}

  std::expected<std::filesystem::path, PlatformError> get_data_dir() override { return data_dir_; }
  std::string get_device_name() override { return env_device_name(env_); }
  DateLocaleConfig get_date_locale() override { return env_date_locale(env_); }

 private:
  std::filesystem::path data_dir_;
  EnvironmentReader env_;
};

}  // namespace tarnix::platform
