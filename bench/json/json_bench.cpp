// Reads and writes a ~20 MB notebook-shaped document with our strict reader
// and writers, against Boost.JSON's own parse and serialize of the same bytes
// in the same run, and prints MB/s and the ratios.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/note.hpp"

namespace {

using namespace tarnix;

// The notebook's outer shape, read with the record framework like the real one.
struct Notebook {
  std::vector<Note> notes;
  std::string sort;
};
constexpr json::Field<Notebook> kNotebookFields[] = {
    {"notes", json::Presence::required,
     [](json::Node n, Notebook& b) { return json::read_list(n, b.notes, &read_note); }},
    {"sort", json::Presence::required, [](json::Node n, Notebook& b) { return json::read(n, b.sort); }},
};
std::expected<Notebook, json::ReadError> read_notebook(json::Node n) {
  return json::read_record<Notebook>(n, "Notebook", kNotebookFields);
}

std::string make_body(std::mt19937& rng, std::size_t size) {
  static const char* words[] = {"lorem",       "ipsum",        "dolor",       "sit", "amet",
                                "caf\xc3\xa9", "na\xc3\xafve", "\"quoted\"",  "a/b", "tab\there",
                                "line",        "notes",        "\xe2\x9c\x93"};
  std::string s = "<div><p>";
  while (s.size() < size) {
    s += words[rng() % std::size(words)];
    s += (rng() % 12 == 0) ? "</p>\n<p>" : " ";
  }
  s += "</p></div>";
  return s;
}

std::vector<Note> make_notes(std::size_t target_bytes) {
  std::mt19937 rng(1);
  std::vector<Note> notes;
  std::size_t total = 0;
  for (int i = 0; total < target_bytes; ++i) {
    Note n;
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i * 2654435761u);
    n.id = id;
    n.title = "Note " + std::to_string(i);
    n.body = make_body(rng, 1500 + rng() % 4000);
    n.created = 1700000000000 + i;
    n.updated = n.created + 1000;
    n.device = "desktop-" + std::to_string(i % 3);
    n.history.emplace();
    for (std::size_t h = rng() % 4; h > 0; --h) {
      n.history->push_back({n.title, make_body(rng, 800 + rng() % 2000),
                            n.updated - 1000 * static_cast<int>(h), std::string("phone")});
    }
    if (i % 10 == 0) {
      json::Value v;
      v.set("id", std::string(id));
      v.set("name", "clip.mp4");
      v.set("size", 1234567);
      v.set("duration", 12.5);
      v.set("width", 1920);
      v.set("height", 1080);
      n.video = std::move(v);
    }
    total += n.body.size() + 200;
    if (n.history)
      for (const auto& h : *n.history) total += h.body.size() + 60;
    notes.push_back(std::move(n));
  }
  return notes;
}

std::string write_notebook(const std::vector<Note>& notes) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object().key("notes").begin_array();
  for (const Note& n : notes) {
    w.before_nested();
    write_note_json(n, out);
    w.after_nested();
  }
  w.end_array().key("sort").string("updated").end_object();
  return out;
}

const std::vector<Note>& notes() {
  static const std::vector<Note> n = make_notes(20u << 20);
  return n;
}
const std::string& text() {
  static const std::string t = write_notebook(notes());
  return t;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text().size()));
}

void BoostParse(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(text());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

void BoostSerialize(benchmark::State& state) {
  const boost::json::value v = boost::json::parse(text());
  for (auto _ : state) {
    std::string s = boost::json::serialize(v);
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state);
}

void OurParseRaw(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = json::parse_raw(text());
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}

void OurReadNotebook(benchmark::State& state) {
  for (auto _ : state) {
    auto book = json::read_json<Notebook>(text(), &read_notebook);
    if (!book) state.SkipWithError(book.error().message.c_str());
    benchmark::DoNotOptimize(book);
  }
  set_bytes(state);
}

void OurParseValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse_value(text());
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

void OurWriteText(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = write_notebook(notes());
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state);
}

void OurWriteCanonical(benchmark::State& state) {
  const json::Value v = *json::parse_value(text());
  for (auto _ : state) {
    std::string s;
    s.reserve(text().size() + text().size() / 8);
    json::write_canonical_json(v, true, s);
    benchmark::DoNotOptimize(s);
  }
  set_bytes(state);
}

BENCHMARK(BoostParse)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurParseRaw)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurReadNotebook)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurParseValue)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BoostSerialize)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurWriteText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurWriteCanonical)->Unit(benchmark::kMillisecond)->MinTime(2);

// Keeps each benchmark's time per iteration for the ratio summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        // Reported in ms; CPU time because the machine is shared.
        seconds_[r.run_name.function_name] = r.GetAdjustedCPUTime() / 1e3;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double mb = static_cast<double>(text().size()) / (1 << 20);
    std::printf("\ndocument: %.1f MiB, %zu notes\n", mb, notes().size());
    for (const auto& [name, s] : seconds_) std::printf("%-20s %8.1f MiB/s\n", name.c_str(), mb / s);
    auto ratio = [&](const char* ours, const char* peer, const char* what) {
      if (seconds_.count(ours) && seconds_.count(peer)) {
        std::printf("ratio %-48s %.2fx Boost.JSON's time\n", what, seconds_[ours] / seconds_[peer]);
      }
    };
    std::printf("\n");
    ratio("OurParseRaw", "BoostParse", "strict reader, raw tree / Boost parse:");
    ratio("OurReadNotebook", "BoostParse", "strict reader + records / Boost parse:");
    ratio("OurParseValue", "BoostParse", "strict reader, value tree / Boost parse:");
    ratio("OurWriteText", "BoostSerialize", "record text writer / Boost serialize:");
    ratio("OurWriteCanonical", "BoostSerialize", "canonical writer / Boost serialize:");
    std::printf("(limit for the readers: 1.5x)\n");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)text();  // build the document before timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
