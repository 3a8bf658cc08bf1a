// Note-body sanitizer throughput on realistic bodies, beside Python's bleach
// cleaning the same bodies in the same run, and on adversarial bodies at two
// sizes to show the time grows linearly.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/sanitize/note_html.hpp"

// Generates note bodies in memory, times the sanitizer on them and prints two comparisons from one
// table of results. main builds a seeded corpus and the adversarial bodies, registers a benchmark
// for each, and only then runs them all in one call. The benchmark names tie the parts together:
// the report after the run finds its times by the same strings. The corpus also goes to a
// temporary file, which a Python child process splits, cleans and times by itself.
extern char** environ;
#include "bench/support/best_cpu_seconds.hpp"

namespace {

constexpr size_t kCorpusBytes = 10 * 1024 * 1024;
// The Python script in run_bleach splits on the same three characters written out by hand, so both
// must change together. The generators never emit \x1e, so no body is cut in two.
constexpr std::string_view kSeparator = "\n\x1e\n";  // between bodies in the file given to bleach

std::string base64_of_random(std::mt19937& rng, size_t bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes * 4 / 3 + 4);
  // 2000 bytes give 8000 / 3 = 2666 characters; 2666 % 4 is 2, so two '=' bring the length to
  // 2668.
  for (size_t i = 0; i < bytes * 4 / 3; ++i) out.push_back(alphabet[rng() % 64]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::string words(std::mt19937& rng, int count) {
  static const char* vocab[] = {"meeting", "notes",  "the",   "plan",  "for",  "next",  "week",   "budget",
                                "draft",   "review", "&amp;", "call",  "Anna", "about", "design", "€12",
                                "résumé",  "and",    "todo",  "later", "idea", "a",     "quick",  "check"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += vocab[rng() % std::size(vocab)];
  }
  return out;
}

std::string inline_text(std::mt19937& rng) {
  std::string out = words(rng, 6 + static_cast<int>(rng() % 20));
  switch (rng() % 5) {
    case 0:
      out += " <b>" + words(rng, 2) + "</b> " + words(rng, 5);
      break;
    case 1:
      out += " <a href=\"https://example.test/page?id=" + std::to_string(rng() % 1000) + "\">link</a>";
      break;
    case 2:
      out += " <span style=\"color: #c00; font-weight: bold\">" + words(rng, 3) + "</span>";
      break;
    case 3:
      out += " <i>" + words(rng, 3) + "</i><br>" + words(rng, 4);
      break;
    default:
      break;
  }
  return out;
}

// One note body: paragraphs, headings, lists, checklists, tables and now and
// then an inline image, in the shapes the editor writes.
std::string realistic_body(std::mt19937& rng) {
  std::string b = "<h1>" + words(rng, 3) + "</h1>";
  const int blocks = 5 + static_cast<int>(rng() % 25);
  for (int i = 0; i < blocks; ++i) {
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2:
        b += "<p>" + inline_text(rng) + "</p>";
        break;
      case 3:
        b += "<ul>";
        for (int k = 0; k < 3 + static_cast<int>(rng() % 5); ++k) b += "<li>" + inline_text(rng) + "</li>";
        b += "</ul>";
        break;
      case 4:
        b += "<ul data-checklist=\"\">";
        for (int k = 0; k < 3 + static_cast<int>(rng() % 5); ++k) {
          b += std::string("<li data-checked=\"") + (rng() % 2 ? "true" : "false") + "\">" + words(rng, 4) +
               "</li>";
        }
        b += "</ul>";
        break;
      case 5: {
        b += "<table><tbody>";
        for (int r = 0; r < 3; ++r) {
          b += "<tr>";
          for (int c = 0; c < 3; ++c) b += "<td>" + words(rng, 2) + "</td>";
          b += "</tr>";
        }
        b += "</tbody></table>";
        break;
      }
      case 6:
        b += "<ol start=\"2\"><li>" + words(rng, 5) + "</li><li>" + words(rng, 5) + "</li></ol>";
        break;
      default:
        // One block in 32 is an image (one case in eight, then one draw in four). It carries about
        // 23 kB of base64 on average, against a few hundred bytes for other blocks, so images hold
        // much of the corpus's bytes.
        if (rng() % 4 == 0) {
          b += "<p><img src=\"data:image/png;base64," + base64_of_random(rng, 2000 + rng() % 30000) +
               "\" alt=\"photo\" width=\"320\"></p>";
        } else {
          b += "<blockquote>" + inline_text(rng) + "</blockquote>";
        }
    }
  }
  return b;
}

std::vector<std::string> realistic_corpus() {
  std::mt19937 rng(2024);
  std::vector<std::string> bodies;
  size_t total = 0;
  while (total < kCorpusBytes) {
    bodies.push_back(realistic_body(rng));
    total += bodies.back().size();
  }
  return bodies;
}

// An even number of units, so that doubling the size keeps how quotes and
// tags pair up (the walk's work depends on that parity, not only on the size).
std::string repeat(std::string_view unit, size_t bytes, std::string_view tail = "") {
  // For "<b><i>", 8 MiB gives 8388608 / 6 = 1398101 units, cut to 1398100 to stay even. The unit
  // must not be empty, and a tail comes on top of the requested size.
  size_t count = bytes / unit.size();
  count -= count % 2;
  std::string s;
  s.reserve(count * unit.size() + tail.size());
  for (size_t i = 0; i < count; ++i) s += unit;
  s += tail;
  return s;
}

struct Adversarial {
  // Also the switch in adversarial_body and the middle part of the benchmark name, so renaming a
  // kind here means changing the comparisons there.
  const char* name;
  std::string unit;
  std::string tail;
};

const std::vector<Adversarial>& adversarial_kinds() {
  static const std::vector<Adversarial> kinds = {
      {"unclosed_quotes", "<a x='", ">'"},      {"end_tags_without_gt", "</a", ""},
      {"ampersands_in_value", "&", ""},  // wrapped in a title attribute below
      {"open_then_unmatched_end", "<x>", ""},   {"attribute_name_runs", "<a<a", "='>"},
      {"raw_text_without_end", "<script>", ""}, {"many_attributes", " a=1 b c='d'", ""},
      {"deep_nesting", "<b><i>", ""},
  };
  return kinds;
}

// Puts unit after unit and then the tail, except for three kinds picked by name whose shape that
// cannot express: a quoted attribute value, a run of start tags followed by end tags of another
// name, and attributes inside a single tag.
std::string adversarial_body(const Adversarial& kind, size_t bytes) {
  if (std::string_view(kind.name) == "ampersands_in_value")
    return "<p title=\"" + repeat("&", bytes) + "\">x</p>";
  // At 4 MiB the halves hold 699050 start tags and 524288 end tags, and no end tag finds a
  // partner.
  if (std::string_view(kind.name) == "open_then_unmatched_end")
    return repeat("<x>", bytes / 2) + repeat("</y>", bytes / 2);
  if (std::string_view(kind.name) == "many_attributes") return "<p" + repeat(kind.unit, bytes) + ">";
  return repeat(kind.unit, bytes, kind.tail);
}

// Runs bleach over the bodies in `file` and returns its own cleaning time in
// CPU seconds (reading the file and importing bleach are not counted), or -1.
double run_bleach(const std::filesystem::path& file, const std::filesystem::path& out) {
  // A raw string, so \n and \x1e reach Python as escapes for it to decode. The result goes to a
  // file with repr, which keeps the float's full precision.
  const std::string script = R"PY(
import sys, time, bleach
data = open(sys.argv[1], encoding='utf-8', errors='surrogateescape').read()
bodies = data.split('\n\x1e\n')
tags = ['a','b','blockquote','br','caption','code','col','colgroup','dd','del','div','dl','dt','em','font',
        'h1','h2','h3','h4','h5','h6','hr','i','img','ins','kbd','li','mark','ol','p','pre','q','s','samp',
        'small','span','strike','strong','sub','sup','table','tbody','td','tfoot','th','thead','tr','u','ul',
        'var','wbr']
attrs = {'*': ['dir', 'title'], 'a': ['href', 'data-attachment'], 'img': ['src', 'alt', 'width', 'height'],
         'font': ['face', 'size', 'color'], 'ol': ['type', 'reversed', 'start'], 'li': ['value', 'data-checked'],
         'ul': ['data-checklist'], 'td': ['colspan', 'rowspan'], 'th': ['colspan', 'rowspan']}
protocols = ['http', 'https', 'mailto', 'tel', 'data']
cleaner = bleach.Cleaner(tags=tags, attributes=attrs, protocols=protocols, strip=True)
start = time.process_time()
for b in bodies:
    cleaner.clean(b)
open(sys.argv[2], 'w').write(repr(time.process_time() - start))
)PY";
  std::string py = "/usr/bin/python3";
  std::string dash_c = "-c";
  std::string f = file.string(), o = out.string();
  // With -c, sys.argv[0] is "-c", so the corpus path is argv[1] and the result path argv[2]. The
  // array only points into the strings above, which stay alive until the child has been waited
  // for; nullptr ends it.
  std::vector<char*> argv = {py.data(), dash_c.data(), const_cast<char*>(script.c_str()),
                             f.data(),  o.data(),      nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // An import error makes Python exit with status 1, so a machine without bleach ends up here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(out);
  // A missing or empty file leaves -1 in place, and text that is no number gives 0; the caller
  // takes only values above 0 as a measurement.
  double seconds = -1;
  in >> seconds;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // Keep large buffers in the heap between iterations: otherwise every output
  // above glibc's mmap threshold is a fresh mapping whose page faults (costly
  // on a virtual machine) swamp the walk being measured.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The benchmark below captures this by reference and runs later, so it has to live in main until
  // the run is over.
  const auto corpus = realistic_corpus();
  size_t corpus_bytes = 0;
  for (const auto& b : corpus) corpus_bytes += b.size();

  benchmark::RegisterBenchmark(
      "realistic_10MB",
      [&](benchmark::State& state) {
        for (auto _ : state) {
          for (const auto& b : corpus) benchmark::DoNotOptimize(tarnix::sanitize_note_html(b));
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus_bytes));
      })
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(3);

  constexpr size_t kSmall = 4 * 1024 * 1024;
  for (const auto& kind : adversarial_kinds()) {
    for (size_t bytes : {kSmall, 2 * kSmall}) {
      // bytes >> 20 turns 4194304 into 4, giving names such as "adversarial/deep_nesting/4MB"; the
      // report at the end looks up exactly these strings.
      std::string name = std::string("adversarial/") + kind.name + "/" + std::to_string(bytes >> 20) + "MB";
      std::string body = adversarial_body(kind, bytes);
      // The lambda takes its own copy of body, since the loop's variable is gone by the time the
      // benchmark runs.
      benchmark::RegisterBenchmark(
          name.c_str(),
          [body](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(tarnix::sanitize_note_html(body));
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
          })
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(3)
          ->ReportAggregatesOnly(false);
    }
  }

  // Nothing registered above has run before this call. A name absent from the map counts as not
  // run, and its part of the report is left out.
  auto best_seconds = tarnix::bench::run_benchmarks_best_cpu_seconds(&argc, argv);

  const double mb = static_cast<double>(corpus_bytes) / 1e6;
  std::printf("\n");
  if (auto it = best_seconds.find("realistic_10MB"); it != best_seconds.end()) {
    const double ours = it->second;
    std::printf("realistic corpus: %zu bodies, %.1f MB\n", corpus.size(), mb);
    std::printf("  ours:   %8.1f MB/s (CPU time)\n", mb / ours);
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarnix-bench-sanitize-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
      // The inner block closes the stream, so the file is fully written before the child opens it.
      std::ofstream f(dir / "corpus.txt", std::ios::binary);
      for (size_t i = 0; i < corpus.size(); ++i) {
        if (i) f << kSeparator;
        f << corpus[i];
      }
    }
    const double bleach = run_bleach(dir / "corpus.txt", dir / "seconds.txt");
    std::filesystem::remove_all(dir);
    if (bleach > 0) {
      std::printf("  bleach: %8.2f MB/s (python3-bleach, same bodies, CPU time of clean only)\n",
                  mb / bleach);
      std::printf("  ratio:  %8.1fx faster than bleach (target >= 20x)\n", bleach / ours);
    } else {
      std::printf("  bleach: not available (/usr/bin/python3 with python3-bleach)\n");
    }
  }
  std::printf("\nadversarial bodies: time at 4 MB and 8 MB (linear: ratio ~2)\n");
  for (const auto& kind : adversarial_kinds()) {
    std::string base = std::string("adversarial/") + kind.name + "/";
    auto a = best_seconds.find(base + "4MB");
    auto b = best_seconds.find(base + "8MB");
    if (a == best_seconds.end() || b == best_seconds.end()) continue;
    // The nominal 8 MiB is 8.388608 million bytes, so 0.02 s prints 419 MB/s.
    std::printf("  %-26s %8.2f ms  %8.2f ms  ratio %.2f  (%.0f MB/s at 8 MB)\n", kind.name, a->second * 1e3,
                b->second * 1e3, b->second / a->second, 8.0 * 1.048576 / b->second);
  }
  return 0;
}
