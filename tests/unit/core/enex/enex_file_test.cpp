// Reading real files: the sample export, the size cap, and a DOCTYPE that
// points at a listener on this machine, which must never be contacted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/enex/enex_reader.hpp"
#include "core/json/base64.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "enml_output_check.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

// TARNIX_SOURCE_DIR expands to a call returning a const char*, so it is wrapped in fs::path first;
// only then does / join the two parts.
const fs::path kSample = fs::path(TARNIX_SOURCE_DIR) / "tests/fixtures/enex/sample.enex";

// Binary mode passes the bytes on unaltered. A file that cannot be opened yields an empty string,
// not an error, so the caller has to check what the parser makes of the result.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
    // writable buffer, not a literal.
    std::string pattern = (fs::temp_directory_path() / "tarnix-enex-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every data URL of the body, by its base64 text, with the bytes' MD5.
std::map<std::string, std::string> data_url_digests(const std::string& body) {
  // Keyed by the base64 text, so an attachment embedded twice in the body takes one entry.
  std::map<std::string, std::string> out;
  const std::string marker = ";base64,";
  for (std::size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    // The data runs up to the quote that closes the attribute. Without one, find gives npos and
    // substr cuts the huge length down to the rest of the body.
    const std::string data = body.substr(start, body.find('"', start) - start);
    auto bytes = json::decode_base64_strict(data);
    // Text that is not strict base64 is left out, so a damaged data URL shows up in the test as a
    // missing digest.
    if (bytes) out[data] = to_hex(crypto::md5(*bytes));
  }
  return out;
}

TEST(EnexSample, ReadsEveryPart) {
  auto notes = import_enex_file(kSample);
  ASSERT_TRUE(notes) << core_error_text(notes.error());
  ASSERT_EQ(notes->size(), 2u);
  const Note& trip = (*notes)[0];
  EXPECT_EQ(trip.title, "Trip plan");
  // Times are milliseconds since 1970: this is 2024-01-31 23:59:59 UTC, and the update 28,801
  // seconds later is 2024-02-01 08:00:00 UTC.
  EXPECT_EQ(trip.created, 1706745599000);
  EXPECT_EQ(trip.updated, 1706774400000);
  ASSERT_TRUE(trip.id);
  // "evernote-" has 9 characters and a SHA-256 in hex has 64, which makes 73.
  EXPECT_EQ(trip.id->size(), 73u);
  const std::string& body = trip.body;
  for (const char* part : {
           "<div>Packing list for the trip\xC2\xA0\xE2\x80\x94 caf\xC3\xA9 stop first\xE2\x80\xA6</div>",
           "<ul><li><div>\xE2\x98\x91 Passport</div></li><li><div>\xE2\x98\x90 Charger</div></li>"
           "<li><div>\xE2\x98\x90 Snacks &amp; water</div></li></ul>",
           "<ol><li>Book hotel</li><li>Rent a car</li></ol>",
           "<table><tbody><tr><th>Day</th><th>Place</th></tr><tr><td>1</td><td>Lisbon</td></tr></tbody></"
           "table>",
           "<pre><div>let x = 1 &lt; 2;</div></pre>",
           "<div>Map: <img alt=\"map.png\" src=\"data:image/png;base64,",
           "<div>Ticket: <a data-attachment=\"ticket &amp; seat.pdf\" href=\"data:application/pdf;base64,",
           "\">\xE2\x86\xB3 ticket &amp; seat.pdf</a></div>",
           "<div>See <a href=\"https://example.com/trips?id=4&amp;day=1\">the itinerary</a> and an old "
           "note.</div>",
           "<p>[Evernote encrypted section \xE2\x80\x94 password required in Evernote]</p>"
           "<a data-attachment=\"Evernote-encrypted-section.enml\"",
           "<div><b>Important</b><br></div>",
       }) {
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n--- in ---\n" << body;
  }
  // The source link and the tag line close the body, in this order, after the converted content.
  // The ampersand stays escaped in both the href and the visible text.
  EXPECT_TRUE(
      body.ends_with("<p>Source: <a href=\"https://example.com/trips?id=4&amp;ref=mail\">"
                     "https://example.com/trips?id=4&amp;ref=mail</a></p><p>#Travel #to_do_list</p>"))
      << body;
  // The embedded bytes are the resources' own: their MD5s are the hashes the body named.
  std::map<std::string, int> digests;
  for (const auto& [data, md5] : data_url_digests(body)) ++digests[md5];
  EXPECT_EQ(digests.count("475046bf3108d2f62a38acdeed9bdfcc"), 1u);
  EXPECT_EQ(digests.count("b4f625ac8a9eae1ad6a73d7670517539"), 1u);

  const Note& short_note = (*notes)[1];
  EXPECT_EQ(short_note.title, "Short");
  EXPECT_EQ(short_note.body, "<div>A short note.</div><div><br></div>");
  EXPECT_EQ(short_note.updated, short_note.created);
}

TEST(EnexSample, HostileExportKeepsOnlyTheConverterForms) {
  auto notes = import_enex_file(fs::path(TARNIX_SOURCE_DIR) / "tests/fixtures/enex/hostile.enex");
  ASSERT_TRUE(notes) << core_error_text(notes.error());
  // Fixing the count first keeps the loop below from passing on an empty list.
  ASSERT_EQ(notes->size(), 7u);
  for (const auto& note : *notes) {
    EXPECT_EQ(testing::find_foreign_enml_output(note.body), std::nullopt) << note.body;
    EXPECT_EQ(note.body.find("<script"), std::string::npos) << note.body;
    EXPECT_EQ(note.body.find("href=\"javascript"), std::string::npos) << note.body;
  }
}

// Reading by path and parsing the same bytes from memory must agree in every compared field, ids
// included, so an id may not depend on the file's path or on the run.
TEST(EnexSample, SameFileGivesSameNotes) {
  auto first = import_enex_file(kSample);
  auto second = parse_enex(read_file(kSample));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
}

TEST(EnexFile, MissingFileIsIo) {
  auto notes = import_enex_file("/nonexistent/tarnix/export.enex");
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().kind, CoreErrorKind::Io);
  EXPECT_NE(core_error_text(notes.error()).find("No such file"), std::string::npos);
}

// On Linux a folder can be opened for reading and fails at the first read, so this takes another
// path than a missing file does.
TEST(EnexFile, FolderIsIo) {
  TempFolder folder;
  auto notes = import_enex_file(folder.path());
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().kind, CoreErrorKind::Io);
}

TEST(EnexFile, FileOverTheCapIsRefusedBeforeReading) {
  TempFolder folder;
  const fs::path big = folder.path() / "big.enex";
  { std::ofstream(big) << "<en-export/>"; }
  // One byte past the cap is the smallest size that must be refused. resize_file needs an existing
  // file, which the closed stream above has left behind.
  fs::resize_file(big, kMaxEnexFileBytes + 1);  // sparse: nothing is written
  auto notes = import_enex_file(big);
  ASSERT_FALSE(notes);
  // The kind is Other, not Io: the file could be read, but its size rules it out.
  EXPECT_EQ(notes.error().kind, CoreErrorKind::Other);
  EXPECT_EQ(core_error_text(notes.error()),
            "The export file is larger than 256 MiB, the largest export that can be imported.");
}

// A TCP listener on a port the kernel picks, used to prove that a parse opened no connection. Port
// 0 marks a failed setup, so a test must check port() before it relies on was_contacted().
class LocalListener {
 public:
  LocalListener() {
    // SOCK_NONBLOCK lets accept4 return at once when no connection waits; a blocking socket would
    // hang the test in the very case it hopes for.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The zeroed sin_port asks bind for any free port, and getsockname then writes the chosen one
    // back into address.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      port_ = 0;
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LocalListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // A connection attempt completes in the kernel's queue before connect()
  // returns, so after a synchronous parse any attempt is already waiting here.
  bool was_contacted() const {
    // Accepting takes the connection off the queue, so a second call does not report the same
    // contact again.
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) {
      ::close(client);
      return true;
    }
    // An empty queue gives EAGAIN or EWOULDBLOCK. Any other error counts as contact, so a broken
    // listener fails the test instead of passing it.
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(EnexNetwork, DoctypesPointingAtAListenerAreNeverFetched) {
  LocalListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
  // Both layers name the listener: this inner DOCTYPE belongs to the note's content, and the outer
  // one below to the export that carries it as CDATA.
  const std::string body = "<?xml version=\"1.0\"?><!DOCTYPE en-note SYSTEM \"" + base +
                           "/enml2.dtd\"><en-note><p>a&nbsp;b</p><en-todo checked=\"true\"/></en-note>";
  const std::string bytes = "<?xml version=\"1.0\"?><!DOCTYPE en-export PUBLIC \"-//x//y\" \"" + base +
                            "/export.dtd\"><en-export><note><title>t</title><content><![CDATA[" + body +
                            "]]></content></note></en-export>";
  auto notes = parse_enex(bytes);
  ASSERT_TRUE(notes) << core_error_text(notes.error());
  ASSERT_EQ(notes->size(), 1u);
  // &nbsp; becomes U+00A0 although no DTD was fetched. The literal is split because b is a hex
  // digit and would otherwise join the \xA0 escape.
  EXPECT_EQ((*notes)[0].body,
            "<p>a\xC2\xA0"
            "b</p>\xE2\x98\x91 ");
  EXPECT_FALSE(listener.was_contacted());

  // Entities a DTD on disk would declare stay unknown: the DTD is never loaded.
  TempFolder folder;
  const fs::path dtd = folder.path() / "export.dtd";
  { std::ofstream(dtd) << "<!ENTITY secret \"from the DTD\">\n"; }
  auto refused = parse_enex("<!DOCTYPE en-export SYSTEM \"file://" + dtd.string() +
                            "\"><en-export><note><title>&secret;</title></note></en-export>");
  // Had the DTD been read, the title would be "from the DTD" and the import would succeed; instead
  // the error names the unknown entity.
  ASSERT_FALSE(refused);
  EXPECT_NE(core_error_text(refused.error()).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tarnix
