#pragma once
// System facts on Linux: the XDG data location, the host name and the date
// settings of the user's locale environment.
#include <functional>

#include "platform/base/env_system_info.hpp"

namespace tarnix::platform {

// $XDG_DATA_HOME/"Tarnixleaf Data", or ~/.local/share/"Tarnixleaf Data" when
// XDG_DATA_HOME is unset, empty or not absolute. The folder is not created.
std::expected<std::filesystem::path, PlatformError> linux_data_dir(const EnvironmentReader& env);

// The host name, trimmed; then HOSTNAME from the environment; then "Linux PC".
std::string linux_device_name(const EnvironmentReader& env,
                              const std::function<std::optional<std::string>()>& host_name);
std::optional<std::string> system_host_name();

// The time format (strftime form) of a locale name, or none when the locale is not installed.
using TimeFormatReader = std::function<std::optional<std::string>(const std::string& locale_name)>;
std::optional<std::string> system_time_format(const std::string& locale_name);

// The locale of LC_ALL, LC_TIME or LANG (first one set and non-empty), without
// its codeset; "C" and "POSIX" read as "en-US". Hour cycle from the locale's
// time format; calendar only from an "@calendar=" keyword.
DateLocaleConfig linux_date_locale(const EnvironmentReader& env, const TimeFormatReader& time_format);

class LinuxSystemInfo final : public SystemInfo {
 public:
  std::expected<std::filesystem::path, PlatformError> get_data_dir() override;
  std::string get_device_name() override;
  DateLocaleConfig get_date_locale() override;
};

}  // namespace tarnix::platform
