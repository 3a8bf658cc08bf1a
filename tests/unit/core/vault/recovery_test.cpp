/*
 * Checks the recovery phrase in both directions: 16 bytes of entropy to 12 BIP-39 words, and typed
 * text back to bytes. Input is split into words, stripped of list numbers and lower-cased; then
 * the word count, the words and the checksum are checked in that order, and the first failure
 * decides the error. A legacy code of 64 hex digits is read by the same entry point and gives 32
 * bytes, not 16. The helpers turn secure strings and bytes into plain text that can be compared.
 */
#include "core/vault/recovery.hpp"

#include <gtest/gtest.h>

#include "core/util/hex.hpp"
#include "core/vault/bip39_words.hpp"

namespace tarnix {
namespace {

std::string joined(const std::vector<SecureString>& words) {
  return std::string(join_recovery_words(words).view());
}

// The words are copied into ordinary strings so that a whole list can be compared with an expected
// one in a single check.
std::vector<std::string> plain(const std::vector<SecureString>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.emplace_back(w.view());
  return out;
}

std::string hex_of(const RecoveryMaterial& m) {
  return to_hex(m);
}

// The entropy is written as lower-case hex because it is compared directly with the output of
// to_hex.
struct Vector {
  std::string_view entropy;
  std::string_view phrase;
};

// Published BIP-39 test vectors for 128-bit entropy.
constexpr Vector kVectors[] = {
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank yellow"},
    {"80808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
    {"9e885d952ad362caeb4efe34a8e91bd2",
     "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
    {"c0ba5a8e914111210f2bd131f3d5e08d",
     "scheme spot photo card baby mountain device kick cradle pact join borrow"},
    {"f30f8c1da665478f49b001d94c5fc452",
     "vessel ladder alter error federal sibling chat ability sun glass valve picture"},
    {"77c2b00716cec7213839159e404db50d",
     "jelly better achieve collect unaware mountain thought cargo oxygen act hood bridge"},
    {"0460ef47585604c5660618db2e6a7e7f",
     "afford alter spike radar gate glance object seek swamp infant panel yellow"},
    {"eaebabb2383351fd31d703840b32e9e2",
     "turtle front uncle idea crush write shrug there lottery flower risk shell"},
    {"18ab19a9f54a9274f03e5209a2ac8a91",
     "board flee heavy tunnel powder denial science ski answer betray cargo cat"},
};

TEST(RecoveryWords, WordListIsTheSortedStandardList) {
  EXPECT_EQ(kBip39English.front(), "abandon");
  EXPECT_EQ(kBip39English.back(), "zoo");
  EXPECT_TRUE(std::is_sorted(kBip39English.begin(), kBip39English.end()));
  EXPECT_EQ(bip39_word_index("abandon"), 0);
  // 2047 is the largest 11-bit number. Twelve words carry 12 x 11 = 132 bits: 128 of entropy and 4
  // of checksum.
  EXPECT_EQ(bip39_word_index("zoo"), 2047);
  // The lookup takes exact lower-case words only, neither capitals nor prefixes, so lower-casing
  // has to happen before it.
  EXPECT_EQ(bip39_word_index("Abandon"), std::nullopt);
  EXPECT_EQ(bip39_word_index("abando"), std::nullopt);
}

TEST(RecoveryWords, StandardVectorsRoundTrip) {
  for (const auto& v : kVectors) {
    const auto entropy = from_hex(v.entropy).value();
    const auto words = entropy_to_recovery_words(entropy);
    ASSERT_TRUE(words) << v.entropy;
    EXPECT_EQ(joined(*words), v.phrase);
    const auto back = parse_recovery_input(v.phrase);
    ASSERT_TRUE(back) << v.phrase;
    EXPECT_EQ(hex_of(*back), v.entropy);
  }
}

// BIP-39 also defines phrases for 32 bytes, but only 16 are accepted here, which keeps each phrase
// at 12 words.
TEST(RecoveryWords, EntropyLengthMustBe16) {
  for (std::size_t n : {0u, 15u, 17u, 32u}) {
    const std::vector<std::uint8_t> bytes(n);
    const auto r = entropy_to_recovery_words(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidEntropyLength);
  }
}

// The words are random, so the round trip is repeated 20 times; the checksum has to come out right
// for each phrase.
TEST(RecoveryWords, FreshPhraseReadsBack) {
  for (int i = 0; i < 20; ++i) {
    const auto words = generate_recovery_words();
    ASSERT_EQ(words.size(), 12u);
    const auto phrase = join_recovery_words(words);
    EXPECT_EQ(phrase.view().front() == ' ' || phrase.view().back() == ' ', false);
    const auto material = parse_recovery_input(phrase.view());
    ASSERT_TRUE(material);
    EXPECT_EQ(material->size(), 16u);
    // Encoding the parsed bytes again must give the same phrase, which shows that no entropy bit
    // was lost or moved in reading.
    EXPECT_EQ(joined(entropy_to_recovery_words(*material).value()), phrase.view());
  }
}

// Case, line breaks, Unicode spaces and list numbers do not affect the result, whether a number
// touches its word or stands apart.
TEST(RecoveryInput, TypedFormsNormalise) {
  const std::string expected = "7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f";
  const std::vector<std::string> typed = {
      "LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YELLOW",
      "legal\nwinner\nthank\nyear\nwave\nsausage\r\nworth\tuseful\vlegal\fwinner thank yellow\n",
      "1. legal 2. winner 3. thank 4. year 5. wave 6. sausage 7. worth 8. useful 9. legal 10. winner 11. "
      "thank "
      "12. yellow",
      "1.legal 2.winner 3.thank 4.year 5.wave 6.sausage 7.worth 8.useful 9.legal 10.winner 11.thank "
      "12.yellow",
      "1) legal 2) winner 3: thank 4:year 5)wave 6. sausage 7 worth useful legal winner thank yellow",
      // No-break space, ideographic space, em space, line separator, next line.
      "legal\xC2\xA0winner\xE3\x80\x80thank\xE2\x80\x83year\xE2\x80\xA8wave\xC2\x85sausage worth useful "
      "legal "
      "winner thank yellow",
      "\xE2\x80\x83  Legal Winner Thank Year Wave Sausage Worth Useful Legal Winner Thank Yellow \xC2\xA0",
  };
  for (const auto& t : typed) {
    // "7" alone is a number without a mark: a word, so that case has 13 words.
    const auto r = parse_recovery_input(t);
    // This input still counts as malformed because the word count is checked before the words: the
    // bare 7 makes 13 words, so the error is not UnknownRecoveryWords.
    if (t.find("7 worth") != std::string::npos) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidRecoveryCode);
      continue;
    }
    ASSERT_TRUE(r) << t << " -> " << core_error_text(r.error());
    EXPECT_EQ(hex_of(*r), expected) << t;
  }
}

// A list number is digits at the start of a piece followed by a dot, a closing bracket or a colon.
// It is removed once, so 12.3.x leaves 3.x, and a piece with nothing left is dropped. Other
// punctuation stays in the word, to be reported as typed.
TEST(RecoveryInput, SplittingRules) {
  struct Case {
    std::string_view text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \n ", {}},
      {"1. 12) 3: abc", {"abc"}},
      {"1.abandon", {"abandon"}},
      {".abandon", {".abandon"}},
      {"abandon.", {"abandon."}},
      {"1.", {}},
      {"a1.b", {"a1.b"}},
      {"12.3.x", {"3.x"}},
      {".", {"."}},
      {"ab,cd", {"ab,cd"}},
      {"ab-cd", {"ab-cd"}},
      {"\xC3\x89T\xC3\x89", {"\xC3\xA9t\xC3\xA9"}},                // ÉTÉ -> été
      {"\xC4\xB0", {"i\xCC\x87"}},                                 // İ -> i + combining dot (full mapping)
      {"\xCE\xA3\xCE\x91\xCE\xA3", {"\xCF\x83\xCE\xB1\xCF\x82"}},  // ΣΑΣ -> σας (final sigma)
  };
  for (const auto& c : cases) EXPECT_EQ(plain(split_recovery_words(c.text)), c.words) << c.text;
}

TEST(RecoveryInput, VeryLongPiecesAreReadWhole) {
  // Longer than the piece ICU lower-cases at once (16 MiB), with a two-byte
  // letter across the first cut and white space of several bytes around it.
  constexpr std::size_t kCut = std::size_t{1} << 24;
  // Once the leading space is gone, the two bytes of the accented letter lie at offsets 16,777,215
  // and 16,777,216 of the word, one on each side of the 2^24 cut. Cutting there blindly would
  // split the letter and damage it.
  std::string text =
      "\xE3\x80\x80" + std::string(kCut - 1, 'A') + "\xC3\x89" + std::string(10, 'B') + "\xC2\xA0";
  const auto words = split_recovery_words(text);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].view(), std::string(kCut - 1, 'a') + "\xC3\xA9" + std::string(10, 'b'));
  // However long it is, the text is a single word and not a legacy code, so it fails on the count.
  EXPECT_EQ(parse_recovery_input(text).error().kind, CoreErrorKind::InvalidRecoveryCode);
}

TEST(RecoveryInput, ErrorOrder) {
  const auto kind = [](std::string_view text) { return parse_recovery_input(text).error().kind; };
  // Commas without spaces: one piece.
  EXPECT_EQ(kind("legal,winner,thank,year,wave,sausage,worth,useful,legal,winner,thank,yellow"),
            CoreErrorKind::InvalidRecoveryCode);
  // 11 or 13 words, even with unknown ones.
  EXPECT_EQ(kind("legal winner thank year wave sausage worth useful legal winner thank"),
            CoreErrorKind::InvalidRecoveryCode);
  // Three of these 13 words are unknown, yet the count error wins because it is checked first.
  EXPECT_EQ(kind("xx yy thank year wave sausage worth useful legal winner thank yellow zz"),
            CoreErrorKind::InvalidRecoveryCode);
  EXPECT_EQ(kind(""), CoreErrorKind::InvalidRecoveryCode);
  // Comma and space: the commas stay and the words are unknown.
  const auto commas = parse_recovery_input(
      "legal, winner, thank, year, wave, sausage, worth, useful, legal, winner, thank, yellow");
  ASSERT_FALSE(commas);
  EXPECT_EQ(commas.error().kind, CoreErrorKind::UnknownRecoveryWords);
  // Eleven words end in a comma and are unknown; the final yellow has none and is found.
  EXPECT_EQ(commas.error().count, 11u);
  // The sample joins the first three unknown words with a comma and a space, and these words end
  // in commas of their own, hence the doubled commas. The last bytes are an ellipsis that stands
  // for the other eight.
  EXPECT_EQ(core_error_text(commas.error()),
            "Unrecognized recovery words: legal,, winner,, thank,\xE2\x80\xA6.");
  // Unknown words are reported before the checksum is looked at.
  EXPECT_EQ(kind("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zooo"), CoreErrorKind::UnknownRecoveryWords);
  // Swapped words: checksum.
  EXPECT_EQ(kind("winner legal thank year wave sausage worth useful legal winner thank yellow"),
            CoreErrorKind::InvalidChecksum);
  // Every word is known, but the checksum is wrong. With all entropy bits set the last word has
  // index 127 x 16 + 5 = 2037, wrong, while zoo at 2047 would need a checksum of 15.
  EXPECT_EQ(kind("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo"), CoreErrorKind::InvalidChecksum);
}

TEST(RecoveryInput, UnknownWordSamples) {
  const auto one =
      parse_recovery_input("Legal winner thank year wave sausage worth useful legal winner thank yelow");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().count, 1u);
  // The sample holds the word in lower case, after normalising, so capitals in the input do not
  // reach the message.
  EXPECT_EQ(one.error().sample, "yelow");
  EXPECT_EQ(one.error().suffix, "");
  EXPECT_EQ(core_error_text(one.error()), "Unrecognized recovery word: yelow.");

  const auto five = parse_recovery_input("AAA bbb thank ccc wave DDD worth useful legal eee thank yellow");
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().count, 5u);
  // The full list keeps all the unknown words in input order, while the sample stops at three and
  // the suffix marks that more were left out.
  EXPECT_EQ(five.error().words, (std::vector<std::string>{"aaa", "bbb", "ccc", "ddd", "eee"}));
  EXPECT_EQ(five.error().sample, "aaa, bbb, ccc");
  EXPECT_EQ(five.error().suffix, "\xE2\x80\xA6");
  EXPECT_EQ(core_error_text(five.error()), "Unrecognized recovery words: aaa, bbb, ccc\xE2\x80\xA6.");
}

// Legacy codes are 64 hex digits in either case, with surrounding white space trimmed, and decode
// straight to 32 bytes without a checksum word.
TEST(RecoveryInput, LegacyCodes) {
  const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = lower;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto a = parse_recovery_input(" \n" + lower + "\xC2\xA0 ");
  const auto b = parse_recovery_input(upper);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(hex_of(*a), lower);
  EXPECT_EQ(hex_of(*b), lower);
  // The first two are one digit short and one too long. The third has the right length of 64 but
  // ends in a letter that is not a hex digit.
  for (const std::string& bad : {lower.substr(1), lower + "0", lower.substr(1) + "g"}) {
    const auto r = parse_recovery_input(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidRecoveryCode) << bad;
  }
}

TEST(RecoveryWords, ZeroEntropyEndsWithChecksumWord) {
  const std::vector<std::uint8_t> zero(16);
  const auto words = entropy_to_recovery_words(zero).value();
  // The first 11 words take 121 bits, all zero here, so each has index 0. The last word takes the
  // remaining 7 zero bits and the 4 checksum bits, which are the top half of the hash's first
  // byte.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(words[i].view(), "abandon");
  EXPECT_EQ(words[11].view(), "about");  // index 3: SHA-256(16 zero bytes) starts with 0x37
}

}  // namespace
}  // namespace tarnix
