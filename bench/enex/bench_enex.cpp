// Export reading throughput on a generated 3,000-note export in the real
// format (text, lists, tables, checkboxes, tags; one note in five with a
// 20-200 KB image), beside a bare libxml2 xmlTextReader pass over the same
// bytes in the same run, and against a fixed figure for a well-known
// JavaScript ENEX importer on this machine class (not measured here).
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/support/best_cpu_seconds.hpp"
#include "core/enex/enex_reader.hpp"
#include "core/json/base64.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"

namespace {

// Builds one large document in memory, checks that it parses, then times two passes over it as
// registered benchmarks and turns the best CPU seconds of each into MB/s. Both benchmark lambdas
// borrow the same string from main, so their figures divide the same byte count and can be
// compared directly. The generator draws all its choices from one seeded engine, which is passed
// by reference through the helpers, so adding or moving a draw changes everything generated after
// it.
constexpr double kJavaScriptImporterMBps = 13.6;  // fixed reference figure
// Ten times the importer figure above: 136.0 / 13.6 = 10.
constexpr double kTargetMBps = 136.0;
constexpr int kNotes = 3000;

// Words are inserted into the markup as they are, so an entry must already be valid XML text: the
// ampersand is stored escaped. A count of 0 gives an empty string.
std::string words(std::mt19937& rng, int count) {
  // The euro sign and "12" are two literals that the compiler joins into one word. Written as one
  // literal, the hex escape would swallow the digits, since an escape takes every hex digit that
  // follows it.
  static const char* vocab[] = {"meeting",
                                "notes",
                                "the",
                                "plan",
                                "for",
                                "next",
                                "week",
                                "budget",
                                "draft",
                                "review",
                                "&amp;",
                                "call",
                                "Anna",
                                "about",
                                "design",
                                "\xE2\x82\xAC"
                                "12",
                                "r\xC3\xA9sum\xC3\xA9",
                                "and",
                                "todo",
                                "later",
                                "idea",
                                "a",
                                "quick",
                                "check"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += vocab[rng() % std::size(vocab)];
  }
  return out;
}

// Breaks the encoded text into lines of 76 characters, each ended by a newline, the last one
// included. A flat string of 200 characters becomes lines of 76, 76 and 48, 203 characters in all.
// The reserve of 200 + 2 + 2 = 204 covers that, so the string is not reallocated while it grows.
std::string wrapped_base64(const std::string& bytes) {
  const std::string flat = tarnix::json::encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::string out;
  out.reserve(flat.size() + flat.size() / 76 + 2);
  for (std::size_t i = 0; i < flat.size(); i += 76) {
    out.append(flat, i, 76);
    out += '\n';
  }
  return out;
}

std::string generated_export() {
  // The fixed seed gives repeated runs of one build the same document, so their figures can be
  // compared.
  std::mt19937 rng(2024);
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
      "<en-export export-date=\"20240201T101500Z\" application=\"Evernote\" version=\"10.68.2\">\n";
  for (int n = 0; n < kNotes; ++n) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n<en-note>";
    // Between 5 and 24 blocks for each note.
    const int blocks = 5 + static_cast<int>(rng() % 20);
    for (int b = 0; b < blocks; ++b) {
      // Six equally likely values: 0 and 1 both give a text paragraph, so a third of the blocks
      // are plain text, and 5 falls to the default, a link.
      switch (rng() % 6) {
        case 0:
        case 1:
          body += "<div>" + words(rng, 8 + static_cast<int>(rng() % 20)) + "&nbsp;<b>" + words(rng, 2) +
                  "</b></div>";
          break;
        case 2:
          body += "<ul>";
          for (int k = 0; k < 3; ++k) body += "<li><div>" + words(rng, 5) + "</div></li>";
          body += "</ul>";
          break;
        case 3:
          body += "<div><en-todo checked=\"" + std::string(rng() % 2 ? "true" : "false") + "\"/>" +
                  words(rng, 4) + "</div>";
          break;
        case 4:
          body += "<table style=\"border-collapse: collapse;\"><tbody>";
          for (int r = 0; r < 3; ++r) {
            body += "<tr>";
            for (int c = 0; c < 3; ++c)
              body += "<td style=\"border: 1px solid #ccc;\">" + words(rng, 2) + "</td>";
            body += "</tr>";
          }
          body += "</tbody></table>";
          break;
        default:
          body += "<div><a href=\"https://example.com/p?id=" + std::to_string(rng() % 1000) + "&amp;x=1\">" +
                  words(rng, 2) + "</a></div>";
      }
    }
    std::string resource;
    // Notes 0, 5, 10 and so on carry an image, 600 of the 3,000. For the others the resource stays
    // empty and adds nothing to the note.
    if (n % 5 == 0) {
      // From 20,480 to 204,799 bytes before base64, which adds about a third.
      std::string image(20 * 1024 + rng() % (180 * 1024), '\0');
      for (auto& c : image) c = static_cast<char>(rng());
      // The hash is taken over the raw bytes, not their base64 text, because ENML refers to a
      // resource by the MD5 of its data. The same image must therefore feed both the hash and the
      // resource element.
      const std::string hash = tarnix::to_hex(
          tarnix::crypto::md5({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}));
      body += "<div><en-media hash=\"" + hash + "\" type=\"image/jpeg\"/></div>";
      resource = "<resource><data encoding=\"base64\">\n" + wrapped_base64(image) +
                 "</data><mime>image/jpeg</mime><width>640</width><height>480</height>"
                 "<resource-attributes><file-name>photo" +
                 std::to_string(n) + ".jpg</file-name></resource-attributes></resource>";
    }
    body += "</en-note>";
    // The note body sits in a CDATA section, so to the outer parser its tags, entities and own XML
    // declaration are plain characters. This holds only while the body never contains the closing
    // mark "]]>". The title and source address lie outside it and are decoded by the outer parser.
    doc += "<note><title>" + words(rng, 3) +
           "</title><created>20240131T235959Z</created>"
           "<updated>20240201T080000Z</updated><tag>Project X</tag><tag>to-do list</tag>"
           "<note-attributes><author>Alex</author><source-url>https://example.com/a?b=1&amp;c=2</source-url>"
           "</note-attributes><content><![CDATA[" +
           body + "]]></content>" + resource + "</note>\n";
  }
  doc += "</en-export>\n";
  return doc;
}

// Every node read and its name and value looked at, nothing built.
std::size_t bare_reader_pass(const std::string& doc) {
  // The length is passed as an int, so the document must stay below 2 GB. The images come to about
  // 166 MB of base64 at most (600 of 204,799 bytes), which leaves ample room.
  xmlTextReaderPtr reader = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                               XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC);
  // The sum makes the result depend on each node's name and value, so the compiler cannot drop
  // those reads. Both pointers belong to the reader, so no string is copied or freed here.
  std::size_t seen = 0;
  while (xmlTextReaderRead(reader) == 1) {
    const xmlChar* value = xmlTextReaderConstValue(reader);
    seen += xmlTextReaderConstName(reader) != nullptr;
    if (value != nullptr) seen += value[0];
  }
  xmlFreeTextReader(reader);
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  // These ask malloc to take large blocks from the heap and to keep freed memory, so that repeated
  // parses can reuse pages instead of getting them from the kernel again. They come before the
  // document, the first large allocation here.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  xmlInitParser();
  const std::string doc = generated_export();
  {
    // An untimed parse first, so that a failed or partial read is not reported as speed. The inner
    // scope frees its notes before the benchmarks start.
    auto check = tarnix::parse_enex(doc);
    if (!check || check->size() != static_cast<std::size_t>(kNotes)) {
      std::fprintf(stderr, "the generated export did not read as %d notes\n", kNotes);
      return 1;
    }
  }
  benchmark::RegisterBenchmark(
      "parse_enex",
      [&](benchmark::State& state) {
        // The result is a temporary destroyed in each iteration, so the time includes freeing the
        // notes as well as building them.
        for (auto _ : state) benchmark::DoNotOptimize(tarnix::parse_enex(doc));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
      })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);
  benchmark::RegisterBenchmark(
      "bare_xmlTextReader",
      [&](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(bare_reader_pass(doc));
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
      })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);

  auto best_seconds = tarnix::bench::run_benchmarks_best_cpu_seconds(&argc, argv);

  const double mb = static_cast<double>(doc.size()) / 1e6;
  // The keys must match the names registered above.
  const double ours = mb / best_seconds["parse_enex"];
  const double bare = mb / best_seconds["bare_xmlTextReader"];
  std::printf("\nexport: %d notes, %.1f MB\n", kNotes, mb);
  std::printf("parse_enex:          %8.1f MB/s\n", ours);
  // The size cancels out in bare / ours, leaving the ratio of the two times: 300 MB/s bare and 150
  // MB/s here print as 2.00x.
  std::printf("bare xmlTextReader:  %8.1f MB/s   (parse_enex takes %.2fx its time)\n", bare, bare / ours);
  std::printf("vs %.1f MB/s (JavaScript importer, fixed figure): %.1fx; target %.0f MB/s (%.1fx): %s\n",
              kJavaScriptImporterMBps, ours / kJavaScriptImporterMBps, kTargetMBps,
              kTargetMBps / kJavaScriptImporterMBps, ours >= kTargetMBps ? "met" : "not met");
  // A missed target is only printed and does not change the exit status.
  return 0;
}
