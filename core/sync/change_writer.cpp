#include "core/sync/change_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "core/sync/sync_objects.hpp"
#include "core/vault/seal.hpp"

namespace tarnix {
namespace {

// A window holds at most this many stores, or about this much content.
constexpr std::size_t kWindowSteps = 1024;
constexpr std::uint64_t kWindowBytes = 64ULL << 20;

enum class Mode { Put, Verify };

struct Job {
  const StoreStep* step = nullptr;
  Mode mode = Mode::Put;
  std::vector<std::size_t> after;  // earlier jobs that must have stored their object first
  bool ran = false;
  bool good = false;  // stored (and equal where read back), the budget aside
  std::optional<CoreError> put_error;
  bool created = false;
  PrefetchedObject fetched;  // the read that verifies
};

bool opens_equal(const PrefetchedObject& fetched, const StoreStep& step) {
  return fetched.sealed && fetched.opened && secure_equal(*fetched.opened, step.content.bytes());
}

// The read of a verification, made ahead. A read from the bucket that opens
// fills the cache as the read in turn would, so a later use reads the cache.
PrefetchedObject read_for_verify(const SyncContext& context, const StoreStep& step, bool read_cache) {
  PrefetchedObject fetched;
  if (read_cache) {
    fetched = prefetch_sync_object(context, step.name, step.kind_label, step.object_id, step.size_limit);
  } else {
    auto sealed = context.store->get_sync_object(step.name, step.size_limit);
    if (sealed) {
      if (auto opened = open_sync_object(context, *sealed, step.kind_label, step.object_id))
        fetched.opened = std::move(*opened);
      fetched.sealed = std::move(*sealed);
    } else {
      fetched.sealed = std::unexpected(std::move(sealed.error()));
    }
  }
  if (fetched.sealed && !fetched.from_cache && fetched.opened) {
    if (const auto path = cached_object_path(context, step.kind_label, step.object_id)) {
      std::error_code ec;
      if (!std::filesystem::exists(*path, ec) && !ec) (void)write_cache_file(*path, *fetched.sealed);
    }
  }
  return fetched;
}

void run_put(const SyncContext& context, Job& job) {
  const StoreStep& step = *job.step;
  if (step.size_limit < kSealOverhead || step.content.size() > step.size_limit - kSealOverhead) {
    job.put_error = CoreError(CoreErrorKind::SyncInvalidRevision);
    return;
  }
  auto sealed = seal_sync_object(context, step.content.bytes(), step.kind_label, step.object_id);
  if (!sealed) {
    job.put_error = std::move(sealed.error());
    return;
  }
  auto stored = context.store->put_sync_object(step.name, *sealed);
  if (!stored) {
    job.put_error = std::move(stored.error());
    return;
  }
  job.created = stored->created;
  if (job.created) {
    if (const auto path = cached_object_path(context, step.kind_label, step.object_id))
      (void)write_cache_file(*path, *sealed);
    job.good = true;
    return;
  }
  job.fetched = read_for_verify(context, step, /*read_cache=*/false);
  job.good = opens_equal(job.fetched, step);
}

void run_verify(const SyncContext& context, Job& job) {
  job.fetched = read_for_verify(context, *job.step, /*read_cache=*/true);
  job.good = opens_equal(job.fetched, *job.step);
}

std::expected<void, CoreError> compare(std::expected<SecureBytes, CoreError> fetched, const StoreStep& step) {
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (!secure_equal(*fetched, step.content.bytes()))
    return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  return {};
}

// Runs every job whose predecessors stored their object, at most the
// runner's limit at once. Each worker takes the first job in push order that
// is ready, so a record starts as soon as its blobs are stored and the
// transfers never wait for a whole round to end. A job whose predecessor
// failed does not run (the ordered results end at that failure before they
// reach it). A worker waits only while another one runs a job, so a runner
// that runs its jobs in turn never blocks.
void run_jobs(const SyncContext& context, std::vector<Job>& jobs) {
  enum class State : std::uint8_t { Waiting, Running, Ended };
  std::vector<State> states(jobs.size(), State::Waiting);
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t first_waiting = 0;
  std::size_t running = 0;

  // With the lock held: the next job to run, or none when every job has ended.
  auto take = [&](std::unique_lock<std::mutex>& lock) -> std::optional<std::size_t> {
    for (;;) {
      while (first_waiting < jobs.size() && states[first_waiting] != State::Waiting) ++first_waiting;
      if (first_waiting == jobs.size()) return std::nullopt;
      for (std::size_t i = first_waiting; i < jobs.size(); ++i) {
        if (states[i] != State::Waiting) continue;
        Job& job = jobs[i];
        const bool settled =
            std::ranges::all_of(job.after, [&](std::size_t j) { return states[j] == State::Ended; });
        if (!settled) continue;
        if (!std::ranges::all_of(job.after, [&](std::size_t j) { return jobs[j].good; })) {
          states[i] = State::Ended;  // not run: `ran` and `good` stay false
          continue;
        }
        states[i] = State::Running;
        job.ran = true;
        ++running;
        return i;
      }
      // Every waiting job waits on one that is running (predecessors come first).
      if (running == 0) return std::nullopt;
      ended.wait(lock);
    }
  };
  auto worker = [&] {
    std::unique_lock lock(mutex);
    while (const auto index = take(lock)) {
      lock.unlock();
      Job& job = jobs[*index];
      if (job.mode == Mode::Put)
        run_put(context, job);
      else
        run_verify(context, job);
      lock.lock();
      states[*index] = State::Ended;
      --running;
      ended.notify_all();
    }
  };
  std::vector<std::function<void()>> workers(std::min(context.runner->limit(), jobs.size()), worker);
  context.runner->run_all(workers);
}

}  // namespace

ChangeWriter::ChangeWriter(const SyncContext& context, std::set<std::string> known_names,
                           std::uint64_t byte_budget, Stored on_stored)
    : context_(context),
      known_names_(std::move(known_names)),
      byte_budget_(byte_budget),
      on_stored_(std::move(on_stored)) {}

std::expected<void, CoreError> ChangeWriter::store_in_turn(const StoreStep& step) {
  return seal_and_put_object(context_, step.content.bytes(), step.name, step.kind_label, step.object_id,
                             step.size_limit, known_names_, byte_budget_);
}

std::expected<void, CoreError> ChangeWriter::add(PlannedChange change) {
  if (!context_.runner) {
    for (const StoreStep& blob : change.blobs) {
      auto stored = store_in_turn(blob);
      if (!stored) return stored;
    }
    auto stored = store_in_turn(change.record);
    if (!stored) return stored;
    on_stored_(change);
    return {};
  }
  window_steps_ += change.blobs.size() + 1;
  window_bytes_ += change.record.content.size();
  for (const StoreStep& blob : change.blobs) window_bytes_ += blob.content.size();
  window_.push_back(std::move(change));
  if (window_steps_ >= window_limit_ || window_bytes_ >= kWindowBytes) {
    window_limit_ = std::min(2 * window_limit_, kWindowSteps);  // the first requests start early
    return store_window();
  }
  return {};
}

std::expected<void, CoreError> ChangeWriter::finish() {
  if (window_.empty()) return {};
  return store_window();
}

std::expected<void, CoreError> ChangeWriter::store_window() {
  std::vector<PlannedChange> window = std::exchange(window_, {});
  window_steps_ = 0;
  window_bytes_ = 0;

  // Which use of each name writes it and which verify, as the ordered stores would decide.
  std::vector<Job> jobs;
  std::map<std::string_view, std::size_t> last_use;
  std::set<std::string_view> written_here;
  auto plan = [&](const StoreStep& step, const std::vector<std::size_t>& blobs) {
    Job job;
    job.step = &step;
    const bool known = known_names_.contains(step.name) || written_here.contains(step.name);
    job.mode = known ? Mode::Verify : Mode::Put;
    if (!known) {
      written_here.insert(step.name);
      job.after = blobs;  // a record is written after its blobs are stored
    } else if (const auto before = last_use.find(step.name); before != last_use.end()) {
      job.after = {before->second};
    }
    last_use[step.name] = jobs.size();
    jobs.push_back(std::move(job));
    return jobs.size() - 1;
  };
  for (const PlannedChange& change : window) {
    std::vector<std::size_t> blobs;
    for (const StoreStep& blob : change.blobs) blobs.push_back(plan(blob, {}));
    plan(change.record, blobs);
  }

  run_jobs(context_, jobs);

  // Results in the push's order.
  std::size_t next = 0;
  for (const PlannedChange& change : window) {
    for (std::size_t k = 0; k <= change.blobs.size(); ++k) {
      Job& job = jobs[next++];
      const StoreStep& step = *job.step;
      std::expected<void, CoreError> result;
      if (!job.ran) {
        result = store_in_turn(step);  // not reached when the failure before it is taken first
      } else if (job.mode == Mode::Put) {
        if (job.put_error) return std::unexpected(std::move(*job.put_error));
        known_names_.insert(step.name);
        if (!job.created)
          result = compare(finish_prefetched_object(context_, std::move(job.fetched), step.kind_label,
                                                    step.object_id, byte_budget_),
                           step);
      } else {
        result = compare(finish_prefetched_object(context_, std::move(job.fetched), step.kind_label,
                                                  step.object_id, byte_budget_),
                         step);
      }
      if (!result) return result;
    }
    on_stored_(change);
  }
  return {};
}

}  // namespace tarnix
