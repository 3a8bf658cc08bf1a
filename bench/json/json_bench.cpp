// Reads and writes a ~20 MB notebook-shaped document with our strict reader
// and writers, against Boost.JSON's own parse and serialize of the same bytes
// in the same run, and prints MB/s, each figure's page faults and heap
// growth a run, and the ratios.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/run_costs.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/notebook_state.hpp"
#include "core/util/large_buffer.hpp"
#include "core/util/secure.hpp"

namespace {

using namespace tarnix;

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

// The notebook's text, which the readers read.
std::string write_notebook(const NotebookState& state) {
  std::string out;
  write_notebook_state_json(state, out);
  return out;
}

const NotebookState& notebook() {
  static const NotebookState state = [] {
    NotebookState s;
    s.notes = make_notes(20u << 20);
    s.sort = "updated";
    return s;
  }();
  return state;
}
const std::string& text() {
  static const std::string t = write_notebook(notebook());
  return t;
}

// Made just before the timed loop; sets the bytes, the page faults and the
// heap growth a run. Each run calls fullest() while it holds what it built:
// a heap given back and grown again every run ends the run as large as it
// began.
class Totals {
 public:
  explicit Totals(benchmark::State& state) : state_(state), faults_(bench::minor_page_faults()) {}
  ~Totals() {
    state_.SetBytesProcessed(static_cast<std::int64_t>(state_.iterations()) *
                             static_cast<std::int64_t>(text().size()));
    state_.counters["faults"] = benchmark::Counter(static_cast<double>(bench::minor_page_faults() - faults_),
                                                   benchmark::Counter::kAvgIterations);
    state_.counters["heap_MiB"] = benchmark::Counter(grown_ / (1 << 20), benchmark::Counter::kAvgIterations);
  }
  // Out of the timed span: the heap's size is summed over its arenas.
  void fullest() {
    state_.PauseTiming();
    const std::size_t now = bench::heap_bytes();
    if (now > heap_at_) grown_ += static_cast<double>(now - heap_at_);
    state_.ResumeTiming();
  }
  // Where each run starts from; also out of the timed span.
  void run_starts() {
    state_.PauseTiming();
    heap_at_ = bench::heap_bytes();
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  long faults_;
  std::size_t heap_at_ = 0;
  double grown_ = 0;
};

void BoostParse(benchmark::State& state) {
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    boost::json::value v = boost::json::parse(text());
    benchmark::DoNotOptimize(v);
    totals.fullest();
  }
}

void BoostSerialize(benchmark::State& state) {
  const boost::json::value v = boost::json::parse(text());
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    std::string s = boost::json::serialize(v);
    benchmark::DoNotOptimize(s);
    totals.fullest();
  }
}

void OurParseRaw(benchmark::State& state) {
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    auto doc = json::parse_raw(text());
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
    totals.fullest();
  }
}

void OurReadNotebook(benchmark::State& state) {
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    auto book = read_notebook_state_text(text());
    if (!book) state.SkipWithError(book.error().message.c_str());
    benchmark::DoNotOptimize(book);
    totals.fullest();
  }
}

void OurParseValue(benchmark::State& state) {
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    auto v = json::parse_value(text());
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
    totals.fullest();
  }
}

// Into zeroing storage, as the save and every sync write-back write the
// notebook before sealing it.
void OurWriteText(benchmark::State& state) {
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    SecureString s;
    write_notebook_state_json(notebook(), s.storage());
    benchmark::DoNotOptimize(s.storage().data());
    totals.fullest();
  }
}

void OurWriteCanonical(benchmark::State& state) {
  const json::Value v = *json::parse_value(text());
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    std::string s;
    reserve_large(s, text().size() + text().size() / 8);
    json::write_canonical_json(v, true, s);
    benchmark::DoNotOptimize(s);
    totals.fullest();
  }
}

// As the program writes a whole notebook's canonical text: sized first, so
// that the buffer holding it never grows.
void OurWriteCanonicalSized(benchmark::State& state) {
  const json::Value v = *json::parse_value(text());
  Totals totals(state);
  for (auto _ : state) {
    totals.run_starts();
    std::string s;
    reserve_large(s, json::canonical_json_size(v, true));
    json::write_canonical_json(v, true, s);
    benchmark::DoNotOptimize(s);
    totals.fullest();
  }
}

BENCHMARK(BoostParse)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurParseRaw)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurReadNotebook)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurParseValue)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BoostSerialize)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurWriteText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurWriteCanonical)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurWriteCanonicalSized)->Unit(benchmark::kMillisecond)->MinTime(2);

// Keeps each benchmark's time per iteration for the ratio summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        // Reported in ms; CPU time because the machine is shared.
        seconds_[r.run_name.function_name] = r.GetAdjustedCPUTime() / 1e3;
        if (auto f = r.counters.find("faults"); f != r.counters.end())
          faults_[r.run_name.function_name] = f->second.value;
        if (auto g = r.counters.find("heap_MiB"); g != r.counters.end())
          heap_growth_[r.run_name.function_name] = g->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double mb = static_cast<double>(text().size()) / (1 << 20);
    std::printf("\ndocument: %.1f MiB, %zu notes\n", mb, notebook().notes.size());
    for (const auto& [name, s] : seconds_)
      std::printf("%-24s %8.1f MiB/s %8.0f page faults and %6.1f MiB of heap growth a run\n", name.c_str(),
                  mb / s, faults_[name], heap_growth_[name]);
    auto ratio = [&](const char* ours, const char* peer, const char* what, const char* goal) {
      if (seconds_.count(ours) && seconds_.count(peer)) {
        std::printf("ratio %-50s %.2fx Boost.JSON's time%s; %.1f ms against %.1f ms\n", what,
                    seconds_[ours] / seconds_[peer], goal, seconds_[ours] * 1e3, seconds_[peer] * 1e3);
      }
    };
    std::printf("\n");
    ratio("OurParseRaw", "BoostParse", "strict reader, raw tree / Boost parse:", " (goal <= 1.0x)");
    ratio("OurReadNotebook", "BoostParse", "strict reader + records / Boost parse:", " (goal <= 1.5x)");
    ratio("OurParseValue", "BoostParse", "strict reader, value tree / Boost parse:", " (goal <= 1.5x)");
    ratio("OurWriteText", "BoostSerialize", "record text writer / Boost serialize:", " (goal <= 0.3x)");
    ratio("OurWriteCanonical", "BoostSerialize", "canonical writer / Boost serialize:", " (goal <= 0.3x)");
    ratio("OurWriteCanonicalSized", "BoostSerialize", "canonical writer, sized first / Boost serialize:", "");
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> faults_;
  std::map<std::string, double> heap_growth_;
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
