/*
 * Feeds small XML texts to the S3 response readers and checks what they keep, drop or refuse.
 * Listing pages and part pages are read leniently inside an entry, where a bad number becomes zero
 * or drops the entry, but text that is not well-formed XML fails the whole page with one error
 * kind. The single-element and error-document readers have no error to return, so they answer such
 * text with empty optionals. The last test covers the timestamp parser, which takes plain text and
 * not XML.
 */
#include "core/s3/s3_xml.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnix {
namespace {

// The span only borrows the text. A temporary string passed in lives until the end of the full
// expression, which is long enough for a parse call but not for a stored span.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string contents(std::string_view inner) {
  return "<ListBucketResult><Contents>" + std::string(inner) + "</Contents></ListBucketResult>";
}

TEST(S3Xml, ListingEntries) {
  struct Row {
    std::string key_xml;
    std::string size_xml;
    std::string expected_key;
    std::int64_t expected_size;
  };
  // Sizes are trimmed and may carry one sign; text, an empty element, "+-1" and a number beyond 64
  // bits all read as 0 without losing the entry. Keys are the opposite: their blanks are kept,
  // because they are part of the object name, and a key of three spaces is still a key. References
  // and CDATA are decoded in keys.
  const std::vector<Row> rows = {
      {"<Key>a</Key>", "<Size> 42 </Size>", "a", 42},
      {"<Key>a</Key>", "<Size>-5</Size>", "a", -5},
      {"<Key>a</Key>", "<Size>+7</Size>", "a", 7},
      {"<Key>a</Key>", "<Size>12kB</Size>", "a", 0},
      {"<Key>a</Key>", "<Size></Size>", "a", 0},
      {"<Key>a</Key>", "<Size>+-1</Size>", "a", 0},
      {"<Key>a</Key>", "<Size>99999999999999999999</Size>", "a", 0},
      {"<Key>   </Key>", "", "   ", 0},
      {"<Key> a &amp; b &#x263A; </Key>", "", " a & b \xE2\x98\xBA ", 0},
      {"<Key><![CDATA[c<d]]></Key>", "", "c<d", 0},
  };
  for (const Row& row : rows) {
    const auto page = parse_list_objects_xml(bytes(contents(row.key_xml + row.size_xml)));
    ASSERT_TRUE(page) << row.key_xml;
    ASSERT_EQ(page->contents.size(), 1u) << row.key_xml;
    EXPECT_EQ(page->contents[0].name, row.expected_key);
    EXPECT_EQ(page->contents[0].size, row.expected_size) << row.size_xml;
  }
  // No key, or an empty one: the entry is dropped.
  EXPECT_TRUE(parse_list_objects_xml(bytes(contents("<Size>3</Size>")))->contents.empty());
  EXPECT_TRUE(parse_list_objects_xml(bytes(contents("<Key/>")))->contents.empty());
  // Namespace prefixes count by local name.
  const auto ns = parse_list_objects_xml(
      bytes("<s3:ListBucketResult xmlns:s3=\"urn:x\"><s3:Contents><s3:Key>k</s3:Key><s3:ETag> </s3:ETag>"
            "</s3:Contents><s3:IsTruncated>True</s3:IsTruncated><s3:NextContinuationToken>tok"
            "</s3:NextContinuationToken></s3:ListBucketResult>"));
  // A blank ETag reads as none and not as an empty string, and "True" counts as true whatever its
  // case.
  ASSERT_TRUE(ns);
  ASSERT_EQ(ns->contents.size(), 1u);
  EXPECT_EQ(ns->contents[0].etag, std::nullopt);
  EXPECT_TRUE(ns->is_truncated);
  EXPECT_EQ(ns->next_continuation_token, "tok");
  const auto prefixes = parse_list_objects_xml(
      bytes("<R><CommonPrefixes><Prefix> p/ </Prefix></CommonPrefixes><Prefix>top</Prefix>"
            "<NextContinuationToken></NextContinuationToken><IsTruncated>yes</IsTruncated></R>"));
  // Only a Prefix inside CommonPrefixes is collected, with its blanks; the top-level "top" is not.
  // An empty token reads as none, and "yes" is not true.
  ASSERT_TRUE(prefixes);
  EXPECT_EQ(prefixes->common_prefixes, std::vector<std::string>{" p/ "});
  EXPECT_FALSE(prefixes->is_truncated);
  EXPECT_EQ(prefixes->next_continuation_token, std::nullopt);
}

TEST(S3Xml, UnreadableListings) {
  // In turn: a tag closed out of order, an undeclared entity, a character reference XML forbids,
  // bytes that are not UTF-8, no root element, and two roots.
  const char* bad[] = {
      "<ListBucketResult><Contents></ListBucketResult>",
      "<ListBucketResult><Key>&bogus;</Key></ListBucketResult>",
      "<ListBucketResult><Key>&#0;</Key></ListBucketResult>",
      "<a>\xFF\xFE</a>",
      "",
      "<a></a><b></b>",
  };
  for (const char* text : bad) {
    const auto page = parse_list_objects_xml(bytes(text));
    ASSERT_FALSE(page) << text;
    EXPECT_EQ(core_error_text(page.error()), "The S3 bucket returned an unreadable response.");
  }
}

TEST(S3Xml, DeclaredEntitiesAreNeitherSubstitutedNorLoaded) {
  const auto dir = std::filesystem::temp_directory_path() / "tarnix-xml-entity";
  std::filesystem::create_directories(dir);
  const auto secret_file = dir / "outside.txt";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before any parser runs.
  std::ofstream(secret_file) << "OUTSIDE-FILE-TEXT";
  const std::string internal =
      "<!DOCTYPE r [<!ENTITY e "
      "\"inner\">]><ListBucketResult><Contents><Key>&e;</Key></Contents></ListBucketResult>";
  const std::string external =
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret_file.string() +
      "\">]><ListBucketResult><Contents><Key>&e;</Key></Contents></ListBucketResult>";
  // Three levels of ten make &c; stand for 10 * 10 * 10 = 1000 characters; the text must be
  // refused, not expanded.
  const std::string laughs =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><R><Contents><Key>&c;</Key></Contents></R>";
  const std::string external_dtd =
      "<!DOCTYPE r SYSTEM \"file://" + secret_file.string() +
      "\"><ListBucketResult><Contents><Key>k</Key></Contents></ListBucketResult>";
  // All three readers must refuse a reference to a declared entity, even the harmless inner one,
  // so that none of them can bring in text from the declaration.
  for (const std::string& text : {internal, external, laughs}) {
    const auto page = parse_list_objects_xml(bytes(text));
    ASSERT_FALSE(page) << text;
    EXPECT_EQ(page.error().kind, CoreErrorKind::S3InvalidXml);
    EXPECT_EQ(read_xml_element_text(bytes(text), "Key"), std::nullopt);
    const auto error = read_s3_error_document(bytes(text));
    EXPECT_FALSE(error.code || error.message);
  }
  // A DOCTYPE naming an outside DTD is ignored, never fetched.
  const auto page = parse_list_objects_xml(bytes(external_dtd));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->contents.size(), 1u);
  EXPECT_EQ(page->contents[0].name, "k");
  std::filesystem::remove_all(dir);
}

TEST(S3Xml, ListPartsPage) {
  // Part numbers must fit 1 to 4294967295: the entries with 0, with no number and with 4294967296
  // are dropped, leaving two of five. "+2" is accepted. Unlike listing keys, an ETag given as
  // CDATA reads as empty, and the marker is trimmed but stays text.
  const auto page = parse_list_parts_xml(
      bytes("<ListPartsResult><IsTruncated>TRUE</IsTruncated><NextPartNumberMarker> 5 </NextPartNumberMarker>"
            "<Part><PartNumber>1</PartNumber><ETag>\"a\"</ETag><Size>10</Size></Part>"
            "<Part><PartNumber>0</PartNumber></Part><Part><ETag>x</ETag></Part>"
            "<Part><PartNumber>4294967296</PartNumber></Part>"
            "<Part><PartNumber>+2</PartNumber><ETag><![CDATA[ignored]]></ETag><Size>x</Size></Part>"
            "</ListPartsResult>"));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->parts.size(), 2u);
  EXPECT_EQ(page->parts[0], (UploadedPart{1, "\"a\"", 10}));
  EXPECT_EQ(page->parts[1], (UploadedPart{2, "", 0}));
  EXPECT_TRUE(page->is_truncated);
  EXPECT_EQ(page->next_part_number_marker, "5");
  EXPECT_EQ(parse_list_parts_xml(bytes("<a><b></a>")).error().kind, CoreErrorKind::S3InvalidXml);
}

// The name is matched without its prefix and the text is trimmed. An element that is there but
// empty gives "", while a missing element or broken XML gives none, so callers can tell an empty
// value from an absent one.
TEST(S3Xml, ElementText) {
  EXPECT_EQ(read_xml_element_text(bytes("<R><x:UploadId xmlns:x='u'> id </x:UploadId></R>"), "UploadId"),
            "id");
  EXPECT_EQ(read_xml_element_text(bytes("<R><UploadId/></R>"), "UploadId"), "");
  EXPECT_EQ(read_xml_element_text(bytes("<R><UploadId><![CDATA[c]]></UploadId></R>"), "UploadId"), "");
  EXPECT_EQ(read_xml_element_text(bytes("<R><Other/></R>"), "UploadId"), std::nullopt);
  EXPECT_EQ(read_xml_element_text(bytes("<R><UploadId>a</R>"), "UploadId"), std::nullopt);
  EXPECT_EQ(read_xml_element_text(bytes(""), "Code"), std::nullopt);
}

TEST(S3Xml, Rfc3339) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // Digits past the millisecond are cut, not rounded: .6789999 gives 678. Offsets are subtracted,
  // so 03:04:05-00:30 is 03:34:05Z, 1800 seconds later. Times before 1970 are negative. The zone
  // is required, hour 24 and impossible dates are refused, and "t" may replace "T" but a space may
  // not.
  const Row rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05.678Z", 1'704'164'645'678},
      {"2024-01-02T03:04:05.6789999Z", 1'704'164'645'678},
      {"2024-01-02t05:04:05+02:00", 1'704'164'645'000},
      {"2024-01-02T03:04:05-00:30", 1'704'166'445'000},
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},
      {"2024-01-02T03:04:05.Z", std::nullopt},
      {"2024-01-02 03:04:05Z", std::nullopt},
      {"2024-01-02T03:04:05Zx", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_rfc3339_millis(row.text), row.ms) << row.text;
}

}  // namespace
}  // namespace tarnix
