/*
 * Runs EnvSystemInfo on an environment made from a map, so the machine's own variables cannot
 * change the results. COMPUTERNAME is asked before HOSTNAME and LC_ALL before LANG. In both pairs
 * a first variable that is set but empty still ends the search, and the default is used.
 */
#include "platform/base/env_system_info.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarnix::platform {
namespace {

// The returned reader owns the map, so it may outlive the argument. A missing name gives nullopt
// and not "", a difference the first row of both tables depends on.
EnvironmentReader fake_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvSystemInfoTest, DataDirIsExactlyTheGivenPath) {
  EnvSystemInfo info("/tmp/Notebook-test-x", fake_env({}));
  EXPECT_EQ(info.get_data_dir().value(), std::filesystem::path("/tmp/Notebook-test-x"));
}

TEST(EnvSystemInfoTest, DeviceName) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string name;
  };
  // White space is trimmed from the chosen name, and a name with nothing else in it becomes
  // "Desktop".
  const Case cases[] = {
      {{{"COMPUTERNAME", ""}, {"HOSTNAME", "box"}}, "Desktop"},
      {{{"HOSTNAME", "box"}}, "box"},
      {{{"COMPUTERNAME", "  office-pc  "}, {"HOSTNAME", "box"}}, "office-pc"},
      {{{"COMPUTERNAME", "\xFF"}, {"HOSTNAME", " box\t"}}, "box"},  // not Unicode: as if unset
      {{{"HOSTNAME", "\xE2\x80\x83"}}, "Desktop"},                  // only white space (em space)
      {{}, "Desktop"},
  };
  for (const Case& c : cases) EXPECT_EQ(EnvSystemInfo("/d", fake_env(c.env)).get_device_name(), c.name);
}

TEST(EnvSystemInfoTest, DateLocale) {
  struct Case {
    std::map<std::string, std::string> env;
    DateLocaleConfig config;
  };
  // Only the codeset is cut out, so in "ja_JP.UTF-8@calendar=Japanese" the calendar after it
  // survives.
  const Case cases[] = {
      {{{"LC_ALL", ""}, {"LANG", "de_DE"}}, {"en-US", std::nullopt, std::nullopt, std::nullopt}},
      {{{"LANG", "de_DE"}}, {"de-DE", std::nullopt, std::nullopt, std::nullopt}},
      {{{"LC_ALL", "ja_JP@calendar=Japanese"}}, {"ja-JP", std::nullopt, "japanese", std::nullopt}},
      {{{"LC_ALL", "th_TH@calendar=gregorian"}}, {"th-TH", std::nullopt, std::nullopt, std::nullopt}},
      {{}, {"en-US", std::nullopt, std::nullopt, std::nullopt}},
      // POSIX names: no codeset, and "C" is not a language.
      {{{"LANG", "C.UTF-8"}}, {"en-US", std::nullopt, std::nullopt, std::nullopt}},
      {{{"LC_ALL", "POSIX"}}, {"en-US", std::nullopt, std::nullopt, std::nullopt}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de-DE", std::nullopt, std::nullopt, std::nullopt}},
      {{{"LC_ALL", "ja_JP.UTF-8@calendar=Japanese"}}, {"ja-JP", std::nullopt, "japanese", std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(EnvSystemInfo("/d", fake_env(c.env)).get_date_locale(), c.config);
}

}  // namespace
}  // namespace tarnix::platform
