/*
 * Feeds exports built in memory to parse_enex and compares the resulting notes, or the error text,
 * with what is expected. Small helpers wrap a fragment of note XML or note content into a full
 * document, and parse_ok and parse_failure run the parser and turn the wrong outcome into a test
 * failure. Four parameterized tables hold the bulk of the cases: whole notes, failed imports,
 * timestamps and tags; the last two call their functions directly. Single tests cover what needs
 * several notes or computed data, such as ids, attachments and size limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/enex/enex_reader.hpp"
#include "core/json/base64.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"

namespace tarnix {
namespace {

// Puts the fragment inside a complete export whose DOCTYPE names an external DTD but has no
// internal subset. Tests that need another prolog, or none, write out the whole document
// themselves.
std::string export_of(std::string_view notes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
         "<en-export export-date=\"20240201T101500Z\" application=\"Evernote\" version=\"10.68.2\">\n" +
         std::string(notes) + "</en-export>\n";
}

// The note's content is a document of its own, carried as CDATA. Entities such as &nbsp; therefore
// pass the export parser untouched and are left to the body conversion. The inner text must not
// contain "]]>", which would end the CDATA early.
std::string enml(std::string_view inner) {
  return "<![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n<en-note>" +
         std::string(inner) + "</en-note>]]>";
}

// Hashes the bytes of the text as they stand and returns 64 hex digits, the form used in note ids.
std::string sha256_hex(std::string_view text) {
  return to_hex(crypto::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

std::string decoded(std::string_view base64) {
  auto bytes = json::decode_base64_strict(base64);
  // The marker text makes a failed decode visible in the comparison, where an empty result could
  // be taken for empty data.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not base64>");
}

// Returns the notes, or an empty vector after recording a failure. The check is an EXPECT because
// gtest's ASSERT macros return without a value and so cannot be used here; callers that index the
// result assert its size first.
std::vector<Note> parse_ok(std::string_view bytes) {
  auto notes = parse_enex(bytes);
  // The error is read only when there is one: the conditional keeps error() from being called on a
  // successful result.
  EXPECT_TRUE(notes.has_value()) << (notes ? "" : core_error_text(notes.error()));
  return notes ? *notes : std::vector<Note>{};
}

// Returns the error text. If the parse succeeds, it returns a text such as "<parsed 2 notes>"
// instead, which matches none of the expected messages and shows in the failure output what
// happened.
std::string parse_failure(std::string_view bytes) {
  auto notes = parse_enex(bytes);
  if (notes) return "<parsed " + std::to_string(notes->size()) + " notes>";
  // Parse errors are of kind Other; Io belongs to files that cannot be read.
  EXPECT_EQ(notes.error().kind, CoreErrorKind::Other);
  return core_error_text(notes.error());
}

// One row: an export and what its single note (or the failure) must show.
struct EnexCase {
  // Printed with each failed check, since gtest names the rows by number.
  const char* name;
  // Goes through export_of and must hold exactly one note element.
  std::string notes_xml;
  // "Imported note" stands for a note that has no title element.
  std::string title;
  // Built in a fixed order: the converted content, then the source paragraph if the URL is
  // accepted, then one paragraph with the tags. A part with nothing to show adds no empty
  // paragraph.
  std::string body;
  // Milliseconds since 1970, or 0 when the element is missing or unreadable.
  std::int64_t created;
  // Takes the value of created when the note has no updated element, but 0 when it has one that
  // cannot be read.
  std::int64_t updated;
};

class EnexNoteTable : public ::testing::TestWithParam<EnexCase> {};

// Runs one row from fragment to note and compares the four fields the row gives, then checks what
// holds for each imported note whatever the row says.
TEST_P(EnexNoteTable, BuildsTheNote) {
  const auto& c = GetParam();
  const auto notes = parse_ok(export_of(c.notes_xml));
  ASSERT_EQ(notes.size(), 1u) << c.name;
  EXPECT_EQ(notes[0].title, c.title) << c.name;
  EXPECT_EQ(notes[0].body, c.body) << c.name;
  EXPECT_EQ(notes[0].created, c.created) << c.name;
  EXPECT_EQ(notes[0].updated, c.updated) << c.name;
  // An export has nothing to fill these three with, so they must stay unset.
  EXPECT_FALSE(notes[0].device || notes[0].history || notes[0].video) << c.name;
  // An ASSERT, because the next lines dereference the optional.
  ASSERT_TRUE(notes[0].id);
  EXPECT_EQ(notes[0].id->size(), 73u);
  EXPECT_TRUE(notes[0].id->starts_with("evernote-"));
}

// 2024-01-31 is day 19,753 after 1970-01-01: 19,753 × 86,400 + 86,399 = 1,706,745,599 seconds,
// times 1000.
constexpr std::int64_t kJan31 = 1706745599000;  // 20240131T235959Z

// 6 bytes "ABCDEF"; MD5 6f2b2f2e6b0b2c6b... computed in the table below.
const std::string kAbcdefKey = to_hex(crypto::md5({reinterpret_cast<const std::uint8_t*>("ABCDEF"), 6}));

// Some rows differ in one detail that decides the result. Text starts afresh after a child
// element, so A<x/>B gives "B", but a comment does not interrupt it, so t<!-- d -->u gives "tu".
// Fields count for their direct parent: a title inside a resource or a task leaves the note's
// title alone. Broken UTF-8 in CDATA is replaced per broken sequence: \xC3 before "(" gives one
// U+FFFD, and the cut-off pair \xF0\x9F gives one as well, not two.
INSTANTIATE_TEST_SUITE_P(
    Enex, EnexNoteTable,
    ::testing::Values(
        EnexCase{"no title element", "<note><content>" + enml("x") + "</content></note>", "Imported note",
                 "x", 0, 0},
        EnexCase{"empty title element", "<note><title/><content>" + enml("x") + "</content></note>", "", "x",
                 0, 0},
        EnexCase{"no updated: updated is created",
                 "<note><title>T</title><created>20240131T235959Z</created></note>", "T", "", kJan31, kJan31},
        EnexCase{"unreadable updated gives 0",
                 "<note><title>T</title><created>20240131T235959Z</created><updated>soon</updated></note>",
                 "T", "", kJan31, 0},
        EnexCase{"timestamps with blanks around them",
                 "<note><created> 20240131T235959Z\n</created><updated>\t20240131T235959Z</updated></note>",
                 "Imported note", "", kJan31, kJan31},
        EnexCase{"later field replaces the earlier", "<note><title>A</title><title>B</title></note>", "B", "",
                 0, 0},
        EnexCase{"text after the last child is stored", "<note><title>A<x/>B</title></note>", "B", "", 0, 0},
        EnexCase{"entities and references in export text",
                 "<note><title>R&amp;D &lt;1&gt; &#x41;&#66;</title></note>", "R&D <1> AB", "", 0, 0},
        EnexCase{"content trimmed before conversion",
                 "<note><content>\n\n  " + enml("<p>x</p>") + "\n\n</content></note>", "Imported note",
                 "<p>x</p>", 0, 0},
        EnexCase{"bad base64 leaves the resource out",
                 "<note><content>" + enml("<en-media hash=\"" + kAbcdefKey + "\"/>") +
                     "</content><resource><data>QUJDREVG*</data><mime>text/plain</mime></resource></note>",
                 "Imported note", "[Missing attachment]", 0, 0},
        EnexCase{
            "resource found wherever it stands; lenient base64",
            "<note><resource><data encoding=\"base64\">\n QUJD\r\n REVG \n</data><mime>text/plain</mime>"
            "<resource-attributes><file-name>a.txt</file-name></resource-attributes></resource><content>" +
                enml("<en-media hash=\"" + kAbcdefKey + "\"/>") + "</content></note>",
            "Imported note",
            "<a data-attachment=\"a.txt\" href=\"data:text/plain;base64,QUJDREVG\">\xE2\x86\xB3 a.txt</a>", 0,
            0},
        EnexCase{
            "same bytes twice: the later resource wins",
            "<note><content>" + enml("<en-media hash=\"" + kAbcdefKey + "\"/>") +
                "</content><resource><data>QUJDREVG</data><mime>image/png</mime></resource>"
                "<resource><data>QUJDREVG</data><mime>text/csv</mime><resource-attributes><file-name>b.csv"
                "</file-name></resource-attributes></resource></note>",
            "Imported note",
            "<a data-attachment=\"b.csv\" href=\"data:text/csv;base64,QUJDREVG\">\xE2\x86\xB3 b.csv</a>", 0,
            0},
        EnexCase{"resource without mime and file name",
                 "<note><content>" + enml("<en-media hash=\"" + kAbcdefKey + "\"/>") +
                     "</content><resource><data>QUJDREVG</data></resource></note>",
                 "Imported note",
                 "<a data-attachment=\"Attachment\" href=\"data:application/octet-stream;base64,QUJDREVG\">"
                 "\xE2\x86\xB3 Attachment</a>",
                 0, 0},
        EnexCase{
            "resource fields inside a resource do not reach the note",
            "<note><title>T</title><resource><data>QUJDREVG</data><title>inner</title></resource></note>",
            "T", "", 0, 0},
        EnexCase{"https source with an ampersand",
                 "<note><note-attributes><source-url>https://e.com/?a=1&amp;b=2</source-url></"
                 "note-attributes></note>",
                 "Imported note",
                 "<p>Source: <a href=\"https://e.com/?a=1&amp;b=2\">https://e.com/?a=1&amp;b=2</a></p>", 0,
                 0},
        EnexCase{
            "javascript source adds nothing",
            "<note><note-attributes><source-url>javascript:alert(1)</source-url></note-attributes></note>",
            "Imported note", "", 0, 0},
        EnexCase{"ftp source adds nothing",
                 "<note><note-attributes><source-url>ftp://e.com/x</source-url></note-attributes></note>",
                 "Imported note", "", 0, 0},
        EnexCase{"relative source adds nothing",
                 "<note><note-attributes><source-url>/x/y</source-url></note-attributes></note>",
                 "Imported note", "", 0, 0},
        EnexCase{"tags: only words count", "<note><tag>Project X</tag><tag>!!!</tag></note>", "Imported note",
                 "<p>#Project_X</p>", 0, 0},
        EnexCase{"tags joined by a space and escaped",
                 "<note><tag>R&amp;D</tag><tag>to-do list</tag><tag></tag></note>", "Imported note",
                 "<p>#R_D #to_do_list</p>", 0, 0},
        EnexCase{"tasks keep their titles and dates to themselves",
                 "<note><title>Note</title><created>20240131T235959Z</created><content>" + enml("x") +
                     "</content><task><title>Call back</title><created>20250101T000000Z</created>"
                     "<updated>20250102T000000Z</updated><taskStatus>open</taskStatus><reminder><created>"
                     "20250103T000000Z</created></reminder><tag>t</tag></task></note>",
                 "Note", "x", kJan31, kJan31},
        EnexCase{"unbound prefix uses the local name", "<x:note><x:title>P</x:title></x:note>", "P", "", 0,
                 0},
        EnexCase{"forbidden control in text becomes U+FFFD",
                 "<note><title>a\x02"
                 "b</title></note>",
                 "a\xEF\xBF\xBD"
                 "b",
                 "", 0, 0},
        EnexCase{"invalid UTF-8 in CDATA becomes U+FFFD",
                 "<note><title><![CDATA[a\xC3(b\xF0\x9F]]></title></note>", "a\xEF\xBF\xBD(b\xEF\xBF\xBD", "",
                 0, 0},
        EnexCase{"comments and instructions ignored",
                 "<note><!-- c --><?x y?><title>t<!-- d -->u</title></note>", "tu", "", 0, 0}));

// No notes is a valid result, not an error. parse_ok also returns an empty list on failure, but
// its own check then fails the test.
TEST(EnexReader, ExportWithoutNotesIsEmpty) {
  EXPECT_TRUE(parse_ok(export_of("")).empty());
  EXPECT_TRUE(parse_ok("<en-export/>").empty());
}

// The id is a hash over title, created and content, joined by newlines. Changing any of the three,
// or how they are joined, changes the ids of notes imported earlier, so this test spells out the
// exact input.
TEST(EnexReader, IdHashesTitleCreatedAndTrimmedContent) {
  const std::string body = "<?xml version=\"1.0\"?><en-note><p>x</p></en-note>";
  const auto notes =
      parse_ok(export_of("<note><title>T</title><created>20240131T235959Z</created><content>\n  "
                         "<![CDATA[" +
                         body +
                         "]]>\n</content></note>"
                         "<note><title></title><content><![CDATA[" +
                         body + "]]></content></note>"));
  ASSERT_EQ(notes.size(), 2u);
  // The created text is hashed as written in the export, not as milliseconds. The content is
  // hashed without the line breaks and blanks around the CDATA, but with its XML declaration.
  EXPECT_EQ(notes[0].id, "evernote-" + sha256_hex("T\n20240131T235959Z\n" + body));
  // With an empty title and no created element the two separators remain, so the input is two
  // newlines followed by the content.
  EXPECT_EQ(notes[1].id, "evernote-" + sha256_hex("\n\n" + body));
}

// Two identical notes in one export are both kept and share an id: the importer does not drop
// duplicates, and an id alone does not tell such notes apart.
TEST(EnexReader, EqualTitleCreatedAndContentGiveEqualIds) {
  const std::string note = "<note><title>T</title><created>20240131T235959Z</created><content>" + enml("a") +
                           "</content><updated>20250101T000000Z</updated><tag>x</tag></note>";
  const std::string other =
      "<note><title>T</title><created>20240131T235959Z</created><content>" + enml("b") + "</content></note>";
  const auto notes = parse_ok(export_of(note + note + other));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].id, notes[1].id);
  EXPECT_NE(notes[0].id, notes[2].id);
  // Parsing the same bytes again gives the same id, so nothing random and nothing from the current
  // time goes into it.
  EXPECT_EQ(parse_ok(export_of(note + note + other))[2].id, notes[2].id);
}

// The end tags of div and b are crossed, so the content cannot be converted. The note is still
// imported: its original content becomes an attachment, and the source and tag paragraphs follow
// as usual.
TEST(EnexReader, UnconvertibleBodyIsKeptAsAttachment) {
  const std::string content = "<en-note><div><b>x</div></b></en-note>";
  const auto notes = parse_ok(export_of("<note><title>T</title><content>\n<![CDATA[" + content +
                                        "]]>\n</content><tag>Keep</tag><note-attributes><source-url>https://"
                                        "e.com/</source-url></note-attributes></note>"));
  ASSERT_EQ(notes.size(), 1u);
  const std::string prefix =
      "<p>Original note preserved as an attachment because conversion failed.</p>"
      "<a data-attachment=\"Original.enml\" href=\"data:application/xml;base64,";
  const std::string suffix =
      "\">\xE2\x86\xB3 Original.enml</a><p>Source: <a "
      "href=\"https://e.com/\">https://e.com/</a></p><p>#Keep</p>";
  const std::string& body = notes[0].body;
  // An ASSERT, because the length computed below would wrap around if the body were shorter than
  // prefix and suffix together.
  ASSERT_TRUE(body.starts_with(prefix) && body.ends_with(suffix)) << body;
  // What lies between prefix and suffix is the base64 text. It decodes to the content without the
  // line breaks that stood around the CDATA.
  EXPECT_EQ(decoded(body.substr(prefix.size(), body.size() - prefix.size() - suffix.size())), content);
}

// Content that merely stops early is not a failure, unlike the crossed tags in
// UnconvertibleBodyIsKeptAsAttachment. The open div and b get no end tags, and the tag paragraph
// is appended straight after the text.
TEST(EnexReader, BodyLeftOpenConvertsAsFarAsItGoes) {
  const auto notes = parse_ok(export_of("<note><title>T</title><content><![CDATA[<en-note><div>open <b>end"
                                        "]]></content><tag>Kept</tag></note>"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, "<div>open <b>end<p>#Kept</p>");
}

// Named HTML entities in a note's content turn into their characters, although the DTD that
// declares them is not loaded. An unknown name sends that one note to the attachment fallback and
// leaves its neighbour converted.
TEST(EnexReader, BodyEntityMendAndFallback) {
  const auto notes =
      parse_ok(export_of("<note><content>" + enml("<p>a&nbsp;b&eacute;c&hellip;</p>") +
                         "</content></note><note><content>" + enml("<p>&bogus;</p>") + "</content></note>"));
  ASSERT_EQ(notes.size(), 2u);
  // nbsp, eacute and hellip become U+00A0, U+00E9 and U+2026. The literal is split before b and c,
  // which are hex digits and would extend the escapes.
  EXPECT_EQ(notes[0].body,
            "<p>a\xC2\xA0"
            "b\xC3\xA9"
            "c\xE2\x80\xA6</p>");
  EXPECT_TRUE(notes[1].body.starts_with("<p>Original note preserved")) << notes[1].body;
}

// One row: a complete document, not a fragment, because many of these cases depend on the prolog
// or on what follows the root.
struct FailureCase {
  const char* name;
  std::string bytes;
  std::string reason_part;  // must appear in the text after the prefix
};

class EnexFailureTable : public ::testing::TestWithParam<FailureCase> {};

// One bad spot fails the import as a whole. Several rows put a good note ahead of the damage, so a
// parser that returned the notes read so far would be caught by parse_failure.
TEST_P(EnexFailureTable, FailsWholeImport) {
  const auto& c = GetParam();
  const std::string text = parse_failure(c.bytes);
  EXPECT_TRUE(text.starts_with("Could not parse Evernote export: ")) << c.name << ": " << text;
  EXPECT_NE(text.find(c.reason_part), std::string::npos) << c.name << ": " << text;
}

// Input that holds neither an en-export root nor a note gets one fixed sentence in place of the
// XML parser's complaint. Damaged documents that do have an en-export root belong to
// EnexFailureTable and keep the detailed reason.
TEST(EnexReader, AFileThatIsNotAnExportSaysSoInPlainWords) {
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      "%PDF-1.4 binary",
      "Shopping list\nmilk\n",
      "\x89PNG\r\n\x1A\n\0\0\0\rIHDR",
      "<?xml version=\"1.0\"?>",
      "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>Logo</title></svg>",
      "<html><body><p>a</p></body></html>",
      "<!DOCTYPE html><html><body><p>a<br></body></html>",  // markup of another kind that does not parse
      "a < b",
  };
  // The whole text is compared, so a parser message added to it would fail the check. The
  // malformed HTML row must not let its syntax error win over the plain answer.
  for (const auto& bytes : cases) EXPECT_EQ(parse_failure(bytes), "Could not parse Evernote export: This file is not an Evernote export.") << bytes;
  // An export without notes is still an export, and notes under another root still import.
  EXPECT_TRUE(parse_ok("<?xml version=\"1.0\"?>\n<en-export/>").empty());
  // The markup in the comment and in the processing instruction comes before the real root. A
  // search for the first tag-like text would find html and reject a valid export.
  EXPECT_TRUE(parse_ok("<!-- <html> --><?pi <x>?><en-export></en-export>").empty());
  // The root here is export, not en-export; the note inside is what sets it apart from the svg and
  // html cases above.
  EXPECT_EQ(parse_ok("<export><note><title>T</title></note></export>").size(), 1u);
}

// A valid note for the failure rows, placed before the damage or inside an element that is left
// open.
const std::string kGoodNote = "<note><title>ok</title></note>";
// Expected for each DOCTYPE with a bracketed part, whatever it declares. Matching this reason
// shows that the subset itself was refused, not that some expansion limit was hit later.
const std::string kInternalSubset = "internal subset is not accepted";

// In the entity rows a is 10 bytes and each of the eight levels from b to i multiplies by ten, so
// expanding &i; would give 1,000,000,000 bytes. The two nbsp rows differ in the DOCTYPE: XML does
// not count an undeclared entity as a well-formedness error when an external DTD was left unread,
// so the import has to refuse that case as well. In the last row the quoted brackets must be
// skipped and the real, empty subset after them still found.
INSTANTIATE_TEST_SUITE_P(
    Enex, EnexFailureTable,
    ::testing::Values(
        FailureCase{"nbsp in a title outside CDATA",
                    export_of(kGoodNote + "<note><title>a&nbsp;b</title></note>"), "nbsp"},
        FailureCase{"nbsp without a DOCTYPE", "<en-export><note><title>a&nbsp;b</title></note></en-export>",
                    "nbsp"},
        FailureCase{"mismatched end tag", export_of(kGoodNote + "<note><title>x</note></title>"), "mismatch"},
        FailureCase{"malformed markup", export_of("<note <title>"), ""},
        FailureCase{"invalid UTF-8 outside CDATA",
                    export_of("<note><title>a\xFF"
                              "b</title></note>"),
                    "UTF-8"},
        FailureCase{"element left open at the end", "<en-export>" + kGoodNote, ""},
        FailureCase{"text after the root", export_of(kGoodNote) + "tail", "Extra content"},
        FailureCase{"second root element", export_of(kGoodNote) + "<en-export/>", "Extra content"},
        FailureCase{"internal subset", "<!DOCTYPE en-export [<!ENTITY x \"y\">]><en-export/>",
                    kInternalSubset},
        FailureCase{
            "billion laughs in text",
            "<?xml version=\"1.0\"?><!DOCTYPE en-export [<!ENTITY a \"aaaaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
            "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
            "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
            "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
            "]><en-export><note><title>&i;</title></note></en-export>",
            kInternalSubset},
        FailureCase{
            "billion laughs in an attribute",
            "<!DOCTYPE en-export SYSTEM \"x.dtd\" [<!ENTITY a \"aaaaaaaaaa\">"
            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
            "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
            "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
            "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
            "]><en-export version=\"&i;\"/>",
            kInternalSubset},
        FailureCase{
            "external entity declared in a subset",
            "<!DOCTYPE en-export [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><en-export>&x;</en-export>",
            kInternalSubset},
        FailureCase{"subset after a quoted bracket",
                    "<!DOCTYPE en-export PUBLIC \"a[\" 'b]' [ ]><en-export/>", kInternalSubset}));

// Text that looks like a DOCTYPE with a subset is harmless inside a comment or CDATA. The check
// for subsets has to step over both, or it would refuse notes that merely quote such markup.
TEST(EnexReader, BracketsInsideCommentsOrCdataAreNotSubsets) {
  EXPECT_EQ(
      parse_ok(export_of("<!-- <!DOCTYPE x [ ]> --><note><title><![CDATA[<!DOCTYPE y [ ]>]]></title></note>"))
          .at(0)
          .title,
      "<!DOCTYPE y [ ]>");
}

// The bytes count as UTF-8 whatever the declaration says. If ISO-8859-1 were obeyed, \xC3\xA9
// would be read as two characters and the title would come out as \xC3\x83\xC2\xA9.
TEST(EnexReader, ByteOrderMarkAndDeclaredEncodingIgnored) {
  const auto notes = parse_ok(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><en-export><note><title>caf\xC3\xA9"
      "</title></note></en-export>");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "caf\xC3\xA9");
}

// Data is decoded in pieces, so the cases sit on a piece boundary: padding may end the whole text,
// but not a piece that is followed by more data.
TEST(EnexReader, ResourceDataMustBeOneCanonicalBase64Text) {
  // 65,536 characters (one whole decoding piece) ending in padding, then more.
  const std::string piece = std::string(65'532, 'A') + "QQ==";
  const std::string key = to_hex(crypto::md5(*json::decode_base64_strict(piece)));
  // Each note asks for the same hash and differs only in its resource data, so a missing
  // attachment comes from the data.
  const auto note = [&](const std::string& data) {
    return "<note><content>" + enml("<en-media hash=\"" + key + "\"/>") + "</content><resource><data>" +
           data + "</data><mime>application/zip</mime></resource></note>";
  };
  const auto notes =
      parse_ok(export_of(note(piece) + note(piece + "QUJD") + note("QQ==QUJD") + note(piece + "\n")));
  ASSERT_EQ(notes.size(), 4u);
  // The quote after the text shows that the embedded data ends there, with nothing added.
  EXPECT_NE(notes[0].body.find(piece + "\""), std::string::npos);
  // More data after padding spoils the resource, whether the padding closes a full piece, as here,
  // or stands within one, as in the next note.
  EXPECT_EQ(notes[1].body, "[Missing attachment]");
  EXPECT_EQ(notes[2].body, "[Missing attachment]");
  // A line break after the padding is not data: it is dropped, and the body equals that of the
  // first note.
  EXPECT_EQ(notes[3].body, notes[0].body);
}

// Guards the parser option that lifts the text limit; without it this resource would fail to
// parse.
TEST(EnexReader, LargeResourceIsRead) {
  // Above libxml2's 10,000,000-byte text limit without its huge-text option.
  const std::string data(12'000'000, 'A');
  const std::string key = to_hex(crypto::md5(*json::decode_base64_strict(data)));
  const auto notes = parse_ok(export_of("<note><content>" + enml("<en-media hash=\"" + key + "\"/>") +
                                        "</content><resource><data>" + data + "</data></resource></note>"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].body.find(data), std::string::npos);
}

struct TimestampCase {
  const char* text;
  // 0 stands for unreadable text but is also the true value of 19700101T000000Z, so a caller
  // cannot tell the two apart. Negative values are valid times before 1970.
  std::int64_t millis;
};

class TimestampTable : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTable, Reads) {
  EXPECT_EQ(parse_enex_timestamp(GetParam().text), GetParam().millis) << GetParam().text;
}

// The format is strict apart from blanks around it: eight digits, T, six digits, Z. The calendar
// is checked too, so February 29 is read in 2024 but gives 0 in 2023, and hour 24, minute 60 and
// second 60 are refused. "+0240131T235959Z" has the right length but a sign where a digit belongs,
// which a lenient number parser would let through. Years run from 0000 to 9999, and the second
// before 1970 gives -1000.
INSTANTIATE_TEST_SUITE_P(
    Enex, TimestampTable,
    ::testing::Values(TimestampCase{"20240131T235959Z", kJan31},
                      TimestampCase{"  20240131T235959Z \n", kJan31},
                      TimestampCase{"2024-01-31T23:59:59Z", 0}, TimestampCase{"", 0},
                      TimestampCase{"19700101T000000Z", 0}, TimestampCase{"19691231T235959Z", -1000},
                      TimestampCase{"20240229T120000Z", 1709208000000}, TimestampCase{"20230229T120000Z", 0},
                      TimestampCase{"20240431T000000Z", 0}, TimestampCase{"20241301T000000Z", 0},
                      TimestampCase{"20240100T000000Z", 0}, TimestampCase{"20240131T240000Z", 0},
                      TimestampCase{"20240131T236000Z", 0}, TimestampCase{"20240131T235960Z", 0},
                      TimestampCase{"20240131T235959Zx", 0}, TimestampCase{"20240131t235959Z", 0},
                      TimestampCase{"20240131T235959", 0}, TimestampCase{"+0240131T235959Z", 0},
                      TimestampCase{"99991231T235959Z", 253402300799000},
                      TimestampCase{"00000101T000000Z", -62167219200000}));

struct TagCase {
  const char* tag;
  // nullopt means the tag has no word in it and gives no hashtag; the importer then leaves it out
  // of the tag line.
  std::optional<std::string> hashtag;
};

class TagTable : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagTable, Formats) {
  // Comparing the optionals also checks that both are empty or both are set.
  EXPECT_EQ(format_enex_tag(GetParam().tag), GetParam().hashtag) << GetParam().tag;
}

// Letters, digits and underscores are kept, and what separates words becomes an underscore, but
// not at the ends: "to-do list" gives #to_do_list and "  padded  " gives #padded. Words are judged
// by Unicode, not ASCII: the combining accent U+0301 stays with its letter instead of splitting
// the word, and number signs such as U+2160 and U+00BD count as well. An em dash separates like a
// hyphen, and an emoji alone is no word.
INSTANTIATE_TEST_SUITE_P(
    Enex, TagTable,
    ::testing::Values(TagCase{"Project X", "#Project_X"}, TagCase{"to-do list", "#to_do_list"},
                      TagCase{"A+B", "#A_B"}, TagCase{"---", std::nullopt}, TagCase{"", std::nullopt},
                      TagCase{"!!!", std::nullopt}, TagCase{"snake_case", "#snake_case"},
                      TagCase{"  padded  ", "#padded"}, TagCase{"caf\xC3\xA9 2024", "#caf\xC3\xA9_2024"},
                      TagCase{"\xE6\x97\xA5\xE6\x9C\xAC", "#\xE6\x97\xA5\xE6\x9C\xAC"},
                      TagCase{"e\xCC\x81t\xC3\xA9", "#e\xCC\x81t\xC3\xA9"},      // combining acute
                      TagCase{"\xE2\x85\xA0\xC2\xBD", "#\xE2\x85\xA0\xC2\xBD"},  // Nl, No
                      TagCase{"a\xE2\x80\x94"
                              "b",
                              "#a_b"},                              // em dash separates
                      TagCase{"\xF0\x9F\x98\x80", std::nullopt}));  // emoji is no word

}  // namespace
}  // namespace tarnix
