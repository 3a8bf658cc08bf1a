// Reads and writes a ~20 MB notebook-shaped document with our strict reader
// and writers, against Boost.JSON's own parse and serialize of the same bytes
// in the same run, and prints MB/s and the ratios.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <boost/json.hpp>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// Minor page faults of the process so far: a buffer taken from fresh pages
// each run shows here, whatever a fault costs on the machine.
long page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Made just before the timed loop; sets the bytes and the page faults a run.
class Totals {
 public:
  explicit Totals(benchmark::State& state) : state_(state), faults_(page_faults()) {}
  ~Totals() {
    state_.SetBytesProcessed(static_cast<std::int64_t>(state_.iterations()) *
                             static_cast<std::int64_t>(text().size()));
    state_.counters["faults"] =
        benchmark::Counter(static_cast<double>(page_faults() - faults_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long faults_;
};

void BoostParse(benchmark::State& state) {
  const Totals totals(state);
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(text());
    benchmark::DoNotOptimize(v);
  }
}

void BoostSerialize(benchmark::State& state) {
  const boost::json::value v = boost::json::parse(text());
  const Totals totals(state);
  for (auto _ : state) {
    std::string s = boost::json::serialize(v);
    benchmark::DoNotOptimize(s);
  }
}

void OurParseRaw(benchmark::State& state) {
  const Totals totals(state);
  for (auto _ : state) {
    auto doc = json::parse_raw(text());
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
}

void OurReadNotebook(benchmark::State& state) {
  const Totals totals(state);
  for (auto _ : state) {
    auto book = read_notebook_state_text(text());
    if (!book) state.SkipWithError(book.error().message.c_str());
    benchmark::DoNotOptimize(book);
  }
}

void OurParseValue(benchmark::State& state) {
  const Totals totals(state);
  for (auto _ : state) {
    auto v = json::parse_value(text());
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
}

// Into zeroing storage, as the save and every sync write-back write the
// notebook before sealing it.
void OurWriteText(benchmark::State& state) {
  const Totals totals(state);
  for (auto _ : state) {
    SecureString s;
    write_notebook_state_json(notebook(), s.storage());
    benchmark::DoNotOptimize(s.storage().data());
  }
}

void OurWriteCanonical(benchmark::State& state) {
  const json::Value v = *json::parse_value(text());
  const Totals totals(state);
  for (auto _ : state) {
    std::string s;
    reserve_large(s, text().size() + text().size() / 8);
    json::write_canonical_json(v, true, s);
    benchmark::DoNotOptimize(s);
  }
}

// As the program writes a whole notebook's canonical text: sized first, so
// that the buffer holding it never grows.
void OurWriteCanonicalSized(benchmark::State& state) {
  const json::Value v = *json::parse_value(text());
  const Totals totals(state);
  for (auto _ : state) {
    std::string s;
    reserve_large(s, json::canonical_json_size(v, true));
    json::write_canonical_json(v, true, s);
    benchmark::DoNotOptimize(s);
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
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double mb = static_cast<double>(text().size()) / (1 << 20);
    std::printf("\ndocument: %.1f MiB, %zu notes\n", mb, notebook().notes.size());
    for (const auto& [name, s] : seconds_)
      std::printf("%-24s %8.1f MiB/s %8.0f page faults a run\n", name.c_str(), mb / s, faults_[name]);
    auto ratio = [&](const char* ours, const char* peer, const char* what, const char* goal) {
      if (seconds_.count(ours) && seconds_.count(peer)) {
        std::printf("ratio %-50s %.2fx Boost.JSON's time%s\n", what, seconds_[ours] / seconds_[peer], goal);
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
