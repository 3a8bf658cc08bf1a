#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::platform {

// The date settings of the user's locale, as the notebook page receives them.
struct DateLocaleConfig {
  std::string locale;                              // BCP-47 tag, never empty
  std::optional<std::string> hour_cycle;           // "h11", "h12", "h23" or "h24"
  std::optional<std::string> calendar;             // a calendar identifier
  std::optional<std::string> medium_date_pattern;  // only when a caller gives one
  friend bool operator==(const DateLocaleConfig&, const DateLocaleConfig&) = default;
};

struct LocaleSubtags {
  std::optional<std::string> language;  // 2 or 3 lower-case letters
  std::optional<std::string> script;    // 4 letters, title case
  std::optional<std::string> region;    // 2 upper-case letters or 3 digits
  friend bool operator==(const LocaleSubtags&, const LocaleSubtags&) = default;
};

struct DateLocaleInputs {
  std::string_view identifier;
  bool force_24_hour = false;
  bool force_12_hour = false;
  std::optional<std::string> first_hour_cycle;
  std::optional<std::string> second_hour_cycle;
  std::optional<std::string> calendar_override;
  std::optional<std::string> default_calendar;
  std::optional<std::string> medium_date_pattern;
  bool prefer_first_hour_cycle = false;
};

// Turns any locale identifier (Windows names, POSIX names, ICU identifiers with
// "@" keywords, BCP-47 tags with a "-u-" extension) into the page's settings.
DateLocaleConfig build_date_locale_config(std::string_view identifier, bool force_24_hour, bool force_12_hour,
                                          std::optional<std::string> first_hour_cycle,
                                          std::optional<std::string> second_hour_cycle,
                                          std::optional<std::string> calendar_override,
                                          std::optional<std::string> default_calendar,
                                          std::optional<std::string> medium_date_pattern,
                                          bool prefer_first_hour_cycle);

LocaleSubtags canonicalize_locale_tag(std::string_view text);

std::optional<std::string> normalize_calendar_id(std::string_view text);

// Hour cycle of a time-format pattern of the "HH:mm:ss" / "h:mm tt" kind.
std::optional<std::string> hour_cycle_from_time_format(std::string_view pattern);

// Hour cycle of a strftime-style time format ("%H:%M:%S", "%I:%M:%S %p").
std::optional<std::string> hour_cycle_from_strftime_format(std::string_view format);

// The calendar name of a numeric calendar type of the locale database; none for the rest.
std::optional<std::string> calendar_from_type(int calendar_type);

}  // namespace tarnix::platform
