/*
 * Checks how environment values become the data folder, the device name and the date locale. The
 * functions under test take their environment, host name and time format as callables, so the
 * cases pass in fakes and leave the real process environment alone. A few checks do ask the
 * running system: the home folder from the password database, the default LinuxSystemInfo, and
 * system_time_format.
 */
#include "platform/linux/linux_system_info.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarnix::platform {
namespace {
namespace fs = std::filesystem;
using std::nullopt;

EnvironmentReader fake_env(std::map<std::string, std::string> values) {
  // The reader owns its map, so it can outlive the argument. A missing name gives nullopt while an
  // empty value stays an empty string, and the tests rely on telling the two apart.
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return nullopt;
    return it->second;
  };
}

TEST(LinuxSystemInfoTest, DataDir) {
  EXPECT_EQ(linux_data_dir(fake_env({{"XDG_DATA_HOME", "/data/x"}, {"HOME", "/home/u"}})).value(),
            fs::path("/data/x/Tarnixleaf Data"));
  EXPECT_EQ(linux_data_dir(fake_env({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}})).value(),
            fs::path("/home/u/.local/share/Tarnixleaf Data"));
  // A relative XDG_DATA_HOME is invalid and ignored.
  EXPECT_EQ(linux_data_dir(fake_env({{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}})).value(),
            fs::path("/home/u/.local/share/Tarnixleaf Data"));
  // Without HOME the password database gives the home folder.
  auto from_database = linux_data_dir(fake_env({}));
  ASSERT_TRUE(from_database);
  EXPECT_TRUE(from_database->is_absolute());
  EXPECT_EQ(from_database->filename(), "Tarnixleaf Data");
}

TEST(LinuxSystemInfoTest, DeviceName) {
  auto host = [](std::optional<std::string> name) { return [name] { return name; }; };
  // The host name comes first, then HOSTNAME, then the fixed name. Each is trimmed, and one that
  // holds only spaces counts as absent.
  EXPECT_EQ(linux_device_name(fake_env({}), host("  office-pc  ")), "office-pc");
  EXPECT_EQ(linux_device_name(fake_env({{"HOSTNAME", " box "}}), host(nullopt)), "box");
  EXPECT_EQ(linux_device_name(fake_env({{"HOSTNAME", "box"}}), host("   ")), "box");
  EXPECT_EQ(linux_device_name(fake_env({}), host(nullopt)), "Linux PC");
  // 0xFF can never occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(linux_device_name(fake_env({}), host("pc\xFF")), "pc\xEF\xBF\xBD");
  EXPECT_FALSE(LinuxSystemInfo().get_device_name().empty());
}

TEST(LinuxSystemInfoTest, DateLocaleFromTheEnvironment) {
  std::vector<std::string> asked;
  TimeFormatReader formats = [&](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    // %r is the 12-hour clock and becomes h12; %T is the 24-hour clock and becomes h23.
    if (name.starts_with("en_US")) return "%r";
    if (name.starts_with("de_DE")) return "%T";
    return nullopt;  // not installed
  };
  struct Case {
    std::map<std::string, std::string> env;
    DateLocaleConfig config;
  };
  // LC_ALL beats LC_TIME, which beats LANG, and an empty variable is skipped: the third case
  // passes over LC_ALL and takes de_DE from LC_TIME. For en_US@rg=gbzzzz the region turns into GB,
  // yet the hour cycle stays h12 because the format is still looked up under en_US.
  const Case cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, {"en-US", "h12", nullopt, nullopt}},
      {{{"LC_ALL", "de_DE.UTF-8@euro"}, {"LANG", "en_US.UTF-8"}}, {"de-DE", "h23", nullopt, nullopt}},
      {{{"LC_ALL", ""}, {"LC_TIME", "de_DE.UTF-8"}, {"LANG", "en_US"}}, {"de-DE", "h23", nullopt, nullopt}},
      {{{"LANG", "C.UTF-8"}}, {"en-US", nullopt, nullopt, nullopt}},
      {{{"LANG", "POSIX"}}, {"en-US", nullopt, nullopt, nullopt}},
      {{{"LANG", "th_TH.UTF-8@calendar=buddhist"}}, {"th-TH", nullopt, "buddhist", nullopt}},
      {{{"LANG", "en_US@rg=gbzzzz"}}, {"en-GB", "h12", nullopt, nullopt}},
      {{}, {"en-US", nullopt, nullopt, nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(linux_date_locale(fake_env(c.env), formats), c.config);
  EXPECT_EQ(asked.front(), "en_US.UTF-8");  // the full name goes to the locale database
}

TEST(LinuxSystemInfoTest, SystemTimeFormat) {
  // The C locale is built into the C library, so this answer does not depend on which locales are
  // installed.
  EXPECT_EQ(system_time_format("C"), "%H:%M:%S");
  EXPECT_EQ(system_time_format("xx_NOWHERE.UTF-8"), nullopt);
}

}  // namespace
}  // namespace tarnix::platform
