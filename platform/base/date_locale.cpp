/*
 * Turns the locale names, time patterns and calendar names of different systems into one
 * DateLocaleConfig. build_date_locale_config does the joining: it reads the identifier through
 * canonicalize_locale_tag and checks calendar names with normalize_calendar_id. The hour-cycle and
 * calendar-type functions are not called by it; their results have the form its optional arguments
 * take. Unknown input gives none rather than an error, which lets the next source decide.
 */
#include "platform/base/date_locale.hpp"

#include <array>
#include <utility>
#include <vector>

#include "platform/base/text.hpp"

namespace tarnix::platform {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_letters(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

bool all_digits(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Number of characters, counting each UTF-8 lead byte (or stray byte) once.
std::size_t character_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter such as
    // C3 A9 is one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Empty parts are kept, and empty text gives one empty part. The parts are views, so the text must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The region of an "rg" value ("sgzzzz" gives "SG"), or none.
std::optional<std::string> region_from_rg(std::string_view value) {
  // Only the first two characters are looked at. A numeric region such as "419" gives none, and
  // the caller then keeps the region it has.
  if (value.size() < 2 || !is_ascii_letter(value[0]) || !is_ascii_letter(value[1])) return std::nullopt;
  std::string region(value.substr(0, 2));
  ascii_upper_in_place(region);
  return region;
}

}  // namespace

// Each piece fills the first subtag that is still free and fits its shape. "zh_hant_tw" gives
// "zh", "Hant" and "TW"; a lone "US" is taken as the language "us", because the language is tried
// first.
LocaleSubtags canonicalize_locale_tag(std::string_view text) {
  LocaleSubtags tags;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed as well.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '_' || text[i] == '-') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::string_view raw : pieces) {
    const std::string_view piece = trim_unicode_space(raw);
    if (piece.empty()) continue;
    if (character_count(piece) == 1) {
      // What follows "u" or "x" is no longer language, script or region. Without the stop, the
      // "ca" in "en-u-ca-buddhist" would become the region "CA". Other single characters are
      // skipped and the scan goes on.
      if (piece == "u" || piece == "U" || piece == "x" || piece == "X") break;
      continue;
    }
    if (!tags.language && all_letters(piece, 2, 3)) {
      std::string language(piece);
      ascii_lower_in_place(language);
      tags.language = std::move(language);
    } else if (!tags.script && all_letters(piece, 4, 4)) {
      std::string script(piece);
      ascii_lower_in_place(script);
      script[0] = static_cast<char>(script[0] - 'a' + 'A');
      tags.script = std::move(script);
    } else if (all_digits(piece, 3) || all_letters(piece, 2, 2)) {
      std::string region(piece);
      ascii_upper_in_place(region);
      tags.region = std::move(region);
      // The region is the last subtag of interest, so later variants cannot overwrite it.
      break;
    }
  }
  return tags;
}

std::optional<std::string> normalize_calendar_id(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string key(trimmed);
  ascii_lower_in_place(key);
  // The key is lower-cased before the lookup, so names here must be in lower case. The array size
  // has to follow the number of rows: too large a value would add empty rows.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTable{{
      {"buddhist", "buddhist"},
      {"chinese", "chinese"},
      {"coptic", "coptic"},
      {"ethioaa", "ethioaa"},
      {"ethiopic-amete-alem", "ethioaa"},
      {"ethiopic", "ethiopic"},
      {"ethiopic-amete-mihret", "ethiopic"},
      {"ethioaa-amete-mihret", "ethiopic"},
      {"hebrew", "hebrew"},
      {"indian", "indian"},
      {"islamic", "islamic"},
      {"islamic-civil", "islamic-civil"},
      {"islamicc", "islamic-civil"},
      {"islamic-tbla", "islamic-tbla"},
      {"islamic-tabular", "islamic-tbla"},
      {"islamic-umalqura", "islamic-umalqura"},
      {"iso8601", "iso8601"},
      {"japanese", "japanese"},
      {"persian", "persian"},
      {"roc", "roc"},
      {"republicofchina", "roc"},
  }};
  for (const auto& [name, id] : kTable) {
    if (name == key) return std::string(id);
  }
  return std::nullopt;
}

// The first hour letter outside quotes decides: "'h' HH:mm" gives "h23". A doubled quote flips the
// flag twice and so leaves it unchanged.
std::optional<std::string> hour_cycle_from_time_format(std::string_view pattern) {
  bool quoted = false;
  for (char c : pattern) {
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    switch (c) {
      case 'H':
        return "h23";
      case 'h':
        return "h12";
      case 'K':
        return "h11";
      case 'k':
        return "h24";
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> hour_cycle_from_strftime_format(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Moving past "%" here also consumes "%%" as a pair, so the "H" in "%%H" is plain text. In
    // "%-I:%M" the flag is skipped and "I" gives "h12".
    ++i;
    // Flags, field width and the E/O modifiers may stand between "%" and the conversion.
    while (i < format.size() && (format[i] == '_' || format[i] == '-' || format[i] == '0' ||
                                 format[i] == '^' || format[i] == '#' || format[i] == 'E' ||
                                 format[i] == 'O' || (format[i] >= '1' && format[i] <= '9'))) {
      ++i;
    }
    // A format that ends inside a conversion has no letter left to read.
    if (i >= format.size()) break;
    switch (format[i]) {
      case 'H':
      case 'k':
      case 'R':
      case 'T':
        return "h23";
      case 'I':
      case 'l':
      case 'r':
        return "h12";
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> calendar_from_type(int calendar_type) {
  switch (calendar_type) {
    case 3:
      return "japanese";
    case 4:
      return "roc";
    case 6:
      return "islamic";
    case 7:
      return "buddhist";
    case 8:
      return "hebrew";
    case 22:
      return "persian";
    case 23:
      return "islamic-umalqura";
    default:
      return std::nullopt;
  }
}

// Later sources for the region override earlier ones, from the base tag through "@rg" to the "-u-"
// extension. For the calendar it is the reverse: the first usable source wins.
DateLocaleConfig build_date_locale_config(std::string_view identifier, bool force_24_hour, bool force_12_hour,
                                          std::optional<std::string> first_hour_cycle,
                                          std::optional<std::string> second_hour_cycle,
                                          std::optional<std::string> calendar_override,
                                          std::optional<std::string> default_calendar,
                                          std::optional<std::string> medium_date_pattern,
                                          bool prefer_first_hour_cycle) {
  const std::size_t at = identifier.find('@');
  const std::string_view base = identifier.substr(0, at);
  LocaleSubtags tags = canonicalize_locale_tag(base);

  std::optional<std::string> calendar_keyword;
  if (at != std::string_view::npos) {
    // With "de_DE@calendar=buddhist;rg=atzzzz" the region becomes "AT" and the locale "de-AT".
    // Items without "=" are ignored, and a repeated key takes its last usable value.
    for (std::string_view item : split(identifier.substr(at + 1), ';')) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      std::string key(trim_unicode_space(item.substr(0, eq)));
      ascii_lower_in_place(key);
      const std::string_view value = trim_unicode_space(item.substr(eq + 1));
      if (key == "rg") {
        if (auto region = region_from_rg(value)) tags.region = std::move(region);
      } else if (key == "calendar") {
        if (!value.empty()) calendar_keyword = std::string(value);
      }
    }
  }

  // The Unicode extension is applied after the keywords, so it wins over "@rg".
  if (const std::size_t ext = identifier.find("-u-"); ext != std::string_view::npos) {
    // Only "rg" is read from the extension, so "en-US-u-rg-gbzzzz" gives "en-GB", while a calendar
    // given there has no effect.
    const std::vector<std::string_view> subtags = split(identifier.substr(ext + 3), '-');
    for (std::size_t i = 0; i < subtags.size(); ++i) {
      if (subtags[i] != "rg" || i + 1 >= subtags.size()) continue;
      if (auto region = region_from_rg(subtags[i + 1])) tags.region = std::move(region);
      ++i;
    }
  }

  DateLocaleConfig config;
  std::string tag;
  // The order of this list is the order of the subtags in the tag; absent ones leave no stray
  // hyphen.
  for (const auto* part : {&tags.language, &tags.script, &tags.region}) {
    if (!*part) continue;
    if (!tag.empty()) tag.push_back('-');
    tag += **part;
  }
  // Nothing was recognized. A base that is not empty is kept with hyphens for underscores, and
  // only an empty one falls back to "en-US".
  if (tag.empty()) {
    if (base.empty()) {
      tag = "en-US";
    } else {
      tag = std::string(base);
      for (char& c : tag) {
        if (c == '_') c = '-';
      }
    }
  }
  config.locale = std::move(tag);

  // If both flags are set, 24 hours wins. Either flag overrides the hour cycles passed in.
  if (force_24_hour) {
    config.hour_cycle = "h23";
  } else if (force_12_hour) {
    config.hour_cycle = "h12";
  } else {
    // There is no fallback between the two: if the preferred one is none, the hour cycle stays
    // unset even when the other has a value.
    config.hour_cycle = prefer_first_hour_cycle ? std::move(first_hour_cycle) : std::move(second_hour_cycle);
  }

  // A name that normalize_calendar_id does not know counts as absent, so an unknown override still
  // lets the keyword or the default apply.
  for (const auto* source : {&calendar_override, &calendar_keyword, &default_calendar}) {
    if (!*source) continue;
    if (auto id = normalize_calendar_id(**source)) {
      config.calendar = std::move(id);
      break;
    }
  }

  // A pattern of nothing but spaces leaves the field unset, just like a missing one.
  if (medium_date_pattern) {
    const std::string_view trimmed = trim_unicode_space(*medium_date_pattern);
    if (!trimmed.empty()) config.medium_date_pattern = std::string(trimmed);
  }
  return config;
}

}  // namespace tarnix::platform
