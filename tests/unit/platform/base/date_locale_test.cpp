/*
 * Checks how a locale identifier, hour cycle and calendar sources and a date pattern are merged
 * into one DateLocaleConfig, and how the helpers read their parts: tags, calendar ids and types,
 * and time formats. Most tests are tables of input and expected result. In the results nullopt
 * means that nothing is overridden, which is also what a Gregorian calendar comes to.
 */
#include "platform/base/date_locale.hpp"

#include <gtest/gtest.h>

namespace tarnix::platform {
namespace {

using std::nullopt;

// Leaves the other sources off, so locale and calendar in the result come from the identifier
// alone.
DateLocaleConfig from_identifier(std::string_view id) {
  return build_date_locale_config(id, false, false, nullopt, nullopt, nullopt, nullopt, nullopt, false);
}

TEST(DateLocaleTest, LocaleTags) {
  // The first two letters of an rg value replace the region: "sgzzzz" turns en_US into en-SG. The
  // -u-rg- form beats @rg, and a value without two leading letters ("s", "1azzzz") leaves the
  // region as it was. A codeset is not understood here: en_US.UTF-8 loses its region and gives
  // "en", so it has to be cut off beforehand.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en_US@rg=sgzzzz", "en-SG"},
      {"de-DE-u-rg-atzzzz", "de-AT"},
      {"en-US-u-rg-gbzzzz@rg=sgzzzz", "en-GB"},
      {"zh_Hant_TW", "zh-Hant-TW"},
      {"sr-latn-rs", "sr-Latn-RS"},
      {"es-419", "es-419"},
      {"en-US-POSIX", "en-US"},
      {"en_US.UTF-8", "en"},
      {"C", "C"},
      {"x-private", "x-private"},
      {"", "en-US"},
      {"@calendar=hebrew", "en-US"},
      {"en_US@rg=s", "en-US"},
      {"en_US@rg=1azzzz", "en-US"},
      {"en_US@ RG = gbzzzz ;calendar", "en-GB"},
      {"de_DE", "de-DE"},
      {"EN_us", "en-US"},
  };
  for (const auto& [id, tag] : cases) EXPECT_EQ(from_identifier(id).locale, tag) << id;
}

TEST(DateLocaleTest, Calendars) {
  EXPECT_EQ(from_identifier("@calendar=hebrew").calendar, "hebrew");
  EXPECT_EQ(from_identifier("ja_JP@calendar=Japanese").calendar, "japanese");
  EXPECT_EQ(from_identifier("ja_JP@calendar=Japanese").locale, "ja-JP");
  EXPECT_EQ(from_identifier("th_TH@calendar=gregorian").calendar, nullopt);
  // The "ca" key of a Unicode extension is not looked at.
  EXPECT_EQ(from_identifier("th-TH-u-ca-buddhist").calendar, nullopt);
  // An override that normalises to nothing does not block the later sources.
  EXPECT_EQ(build_date_locale_config("he_IL@calendar=hebrew", false, false, nullopt, nullopt, "gregorian",
                                     "islamic", nullopt, false)
                .calendar,
            "hebrew");
  // The identifier's calendar goes before the seventh argument, which is why hebrew beat islamic
  // above. This identifier names none, so the seventh is used, in lower case.
  EXPECT_EQ(build_date_locale_config("he_IL", false, false, nullopt, nullopt, nullopt, "Islamic-Civil",
                                     nullopt, false)
                .calendar,
            "islamic-civil");
}

TEST(DateLocaleTest, NormalizeCalendarId) {
  // Case and outer white space do not matter and aliases map to one id, but an underscore does not
  // pass for a hyphen: "islamic_civil" is unknown and gives nullopt, as both Gregorian names do.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"buddhist", "buddhist"},
      {" ETHIOPIC-AMETE-ALEM ", "ethioaa"},
      {"ethioaa-amete-mihret", "ethiopic"},
      {"islamicc", "islamic-civil"},
      {"islamic-tabular", "islamic-tbla"},
      {"RepublicOfChina", "roc"},
      {"iso8601", "iso8601"},
      {"gregorian", nullopt},
      {"gregory", nullopt},
      {"islamic_civil", nullopt},
      {"", nullopt},
      {"  ", nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(normalize_calendar_id(text), id) << text;
}

TEST(DateLocaleTest, HourCycleChoice) {
  // force_24_hour wins over everything.
  EXPECT_EQ(
      build_date_locale_config("en", true, true, "h11", "h12", nullopt, nullopt, nullopt, true).hour_cycle,
      "h23");
  // The third argument gives h12 even though the fourth and fifth offer h11 and h24.
  EXPECT_EQ(
      build_date_locale_config("en", false, true, "h11", "h24", nullopt, nullopt, nullopt, true).hour_cycle,
      "h12");
  // Without a forced cycle the last argument chooses: true takes the fourth argument, h11, and
  // false, in the next check, the fifth, h24.
  EXPECT_EQ(
      build_date_locale_config("en", false, false, "h11", "h24", nullopt, nullopt, nullopt, true).hour_cycle,
      "h11");
  EXPECT_EQ(
      build_date_locale_config("en", false, false, "h11", "h24", nullopt, nullopt, nullopt, false).hour_cycle,
      "h24");
  // The fourth argument is no fallback: with the last one false and the fifth missing, h11 is
  // ignored.
  EXPECT_EQ(build_date_locale_config("en", false, false, "h11", nullopt, nullopt, nullopt, nullopt, false)
                .hour_cycle,
            nullopt);
  // A given hour cycle is copied unchecked.
  EXPECT_EQ(build_date_locale_config("en", false, false, "odd", nullopt, nullopt, nullopt, nullopt, true)
                .hour_cycle,
            "odd");
}

TEST(DateLocaleTest, MediumDatePatternIsTrimmed) {
  EXPECT_EQ(
      build_date_locale_config("en", false, false, nullopt, nullopt, nullopt, nullopt, "  d MMM y ", false)
          .medium_date_pattern,
      "d MMM y");
  EXPECT_EQ(build_date_locale_config("en", false, false, nullopt, nullopt, nullopt, nullopt, " \t ", false)
                .medium_date_pattern,
            nullopt);
}

TEST(DateLocaleTest, SelfTestVector) {
  // Everything at once: rg=sg replaces US, the true at the end takes h23 over h12, and both
  // Gregorian calendars vanish.
  const auto config = build_date_locale_config("en_US@rg=sgzzzz", false, false, "h23", "h12", "gregorian",
                                               "gregorian", nullopt, true);
  EXPECT_EQ(config, (DateLocaleConfig{"en-SG", "h23", nullopt, nullopt}));
}

TEST(DateLocaleTest, CanonicalizeSubtags) {
  EXPECT_EQ(canonicalize_locale_tag("zh_hant_tw"), (LocaleSubtags{"zh", "Hant", "TW"}));
  EXPECT_EQ(canonicalize_locale_tag(" en _ us "), (LocaleSubtags{"en", nullopt, "US"}));
  // The single letter "u" starts an extension and ends the reading, so "gb" does not become the
  // region here.
  EXPECT_EQ(canonicalize_locale_tag("en-u-rg-gbzzzz"), (LocaleSubtags{"en", nullopt, nullopt}));
  // Three digits are a region, as in es-419, even when no language comes before them.
  EXPECT_EQ(canonicalize_locale_tag("123"), (LocaleSubtags{nullopt, nullopt, "123"}));
  EXPECT_EQ(canonicalize_locale_tag("--__"), LocaleSubtags{});
}

TEST(DateLocaleTest, HourCycleFromTimeFormat) {
  // Quoted text is skipped: in "'h' H:mm" the h is literal and H decides, giving h23. A doubled
  // quote is just an apostrophe and opens nothing, so the h after it counts.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"HH:mm:ss", "h23"}, {"h:mm:ss tt", "h12"}, {"K:mm", "h11"},    {"kk:mm", "h24"},
      {"'h' H:mm", "h23"}, {"''h:mm", "h12"},     {"mm:ss", nullopt},
  };
  for (const auto& [pattern, cycle] : cases)
    EXPECT_EQ(hour_cycle_from_time_format(pattern), cycle) << pattern;
}

TEST(DateLocaleTest, HourCycleFromStrftimeFormat) {
  // "%%" is a literal percent sign, so the H in "%%H" is plain text and no hour is found. The O in
  // "%OH" only modifies the H after it.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"%H:%M:%S", "h23"}, {"%r", "h12"},       {"%T", "h23"},      {"%I:%M:%S %p", "h12"}, {"%l.%M", "h12"},
      {"%OH", "h23"},      {"%%H %M", nullopt}, {"%M:%S", nullopt}, {"", nullopt},
  };
  for (const auto& [format, cycle] : cases)
    EXPECT_EQ(hour_cycle_from_strftime_format(format), cycle) << format;
}

TEST(DateLocaleTest, CalendarTypes) {
  EXPECT_EQ(calendar_from_type(1), nullopt);
  EXPECT_EQ(calendar_from_type(2), nullopt);
  EXPECT_EQ(calendar_from_type(5), nullopt);
  EXPECT_EQ(calendar_from_type(23), "islamic-umalqura");
  EXPECT_EQ(calendar_from_type(3), "japanese");
  EXPECT_EQ(calendar_from_type(22), "persian");
}

}  // namespace
}  // namespace tarnix::platform
