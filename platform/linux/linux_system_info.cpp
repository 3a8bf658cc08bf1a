/*
 * Answers where data lives, what the device is called and how dates look, each through a chain of
 * fallbacks. The free functions take the environment and system lookups as parameters, and the
 * class methods at the end plug in the real ones. An unusable value moves the search to the next
 * source; only the data folder can end in an error.
 */
#include "platform/linux/linux_system_info.hpp"

#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/base/paths.hpp"
#include "platform/base/text.hpp"

namespace tarnix::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to report, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // A zero return with a null result means the user has no entry, so both are checked. The strings
  // of the entry live in `buffer`, which is why the home path is copied out.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
}

std::optional<std::string> non_empty(const EnvironmentReader& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<fs::path, PlatformError> linux_data_dir(const EnvironmentReader& env) {
  // A relative XDG_DATA_HOME is ignored like an unset one, since it would depend on the current
  // folder.
  if (auto xdg = non_empty(env, "XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / kDataFolderName;
  }
  auto home = non_empty(env, "HOME");
  // A relative HOME is also passed over, in favour of the password database.
  if (!home || !fs::path(*home).is_absolute()) home = password_database_home();
  if (!home || home->empty()) {
    return std::unexpected(
        PlatformError::message("Could not find the data folder: neither XDG_DATA_HOME nor HOME is set."));
  }
  return fs::path(*home) / ".local" / "share" / kDataFolderName;
}

std::optional<std::string> system_host_name() {
  // The zero fill and the spare last byte keep the name terminated even if it is cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

std::string linux_device_name(const EnvironmentReader& env,
                              const std::function<std::optional<std::string>()>& host_name) {
  if (auto host = host_name()) {
    const std::string decoded = utf8_lenient(*host);
    const std::string_view trimmed = trim_unicode_space(decoded);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (auto variable = read_unicode_variable(env, "HOSTNAME")) {
    const std::string_view trimmed = trim_unicode_space(*variable);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "Linux PC";
}

std::optional<std::string> system_time_format(const std::string& locale_name) {
  locale_t locale = ::newlocale(LC_TIME_MASK, locale_name.c_str(), static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return std::nullopt;
  std::optional<std::string> format;
  // The text belongs to the locale object, so it is copied into `format` before the locale is
  // freed.
  if (const char* text = ::nl_langinfo_l(T_FMT, locale); text != nullptr && *text != '\0') format = text;
  ::freelocale(locale);
  return format;
}

DateLocaleConfig linux_date_locale(const EnvironmentReader& env, const TimeFormatReader& time_format) {
  // This is the POSIX order of precedence, and a variable set to the empty string counts as unset.
  std::optional<std::string> name = non_empty(env, "LC_ALL");
  if (!name) name = non_empty(env, "LC_TIME");
  if (!name) name = non_empty(env, "LANG");

  std::string identifier = "en-US";
  std::optional<std::string> hour_cycle;
  if (name && is_valid_utf8(*name)) {
    // "de_DE.UTF-8@euro": the codeset says nothing about dates; POSIX modifiers
    // without "=" are ignored by the builder.
    const std::size_t at = name->find('@');
    // "de_DE.UTF-8@euro" splits into "de_DE.UTF-8" and "@euro"; dropping the codeset gives the
    // identifier "de_DE@euro". "C.UTF-8" shrinks to "C" and so becomes "en-US".
    std::string base = name->substr(0, at);
    const std::string keywords = at == std::string::npos ? "" : name->substr(at);
    if (const std::size_t dot = base.find('.'); dot != std::string::npos) base.erase(dot);
    // The page's date formatter refuses "C" as a locale tag.
    if (base.empty() || base == "C" || base == "POSIX") base = "en-US";
    identifier = base + keywords;
    // The lookup gets the full name, codeset included, because that is how the system knows its
    // locales. If it finds no format, the hour cycle stays unset.
    if (auto format = time_format(*name)) hour_cycle = hour_cycle_from_strftime_format(*format);
  }
  return build_date_locale_config(identifier, false, false, hour_cycle, hour_cycle, std::nullopt,
                                  std::nullopt, std::nullopt, true);
}

std::expected<fs::path, PlatformError> LinuxSystemInfo::get_data_dir() {
  return linux_data_dir(process_environment());
}

std::string LinuxSystemInfo::get_device_name() {
  return linux_device_name(process_environment(), system_host_name);
}

DateLocaleConfig LinuxSystemInfo::get_date_locale() {
  return linux_date_locale(process_environment(), system_time_format);
}

}  // namespace tarnix::platform
