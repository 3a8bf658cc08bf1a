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

// The changes queued and not taken yet hold at most about this many stores,
// or this much content.
constexpr std::size_t kQueuedSteps = 1024;
constexpr std::uint64_t kQueuedBytes = 64ULL << 20;

using Job = ChangeWriter::Job;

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

// Keeps of a verification's read only what its turn needs. The plaintext is
// dropped (a match equals the content), and so are the sealed bytes of a read
// that does not match or came from the cache: a bucket answering wrong bodies
// up to the size limit leaves no more than their sizes waiting.
void keep_for_turn(Job& job, PrefetchedObject fetched) {
  job.good = opens_equal(fetched, *job.step);
  if (!fetched.sealed) {
    job.read_error = std::move(fetched.sealed.error());
    return;
  }
  job.sealed_size = fetched.sealed->size();
  if (job.good && !fetched.from_cache) job.matched_sealed = std::move(*fetched.sealed);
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
  keep_for_turn(job, read_for_verify(context, step, /*read_cache=*/false));
}

void run_verify(const SyncContext& context, Job& job) {
  keep_for_turn(job, read_for_verify(context, *job.step, /*read_cache=*/true));
}

// In turn, what finish_prefetched_object and the comparison with the content
// give: the read's error, or the charge of its sealed size and then, unless
// it matched, SyncInvalidRevision. A bucket read that opened was cached
// ahead; a match writes the cache in turn when that did not, as the read in
// turn would.
std::expected<void, CoreError> take_verification(const SyncContext& context, Job& job,
                                                 std::uint64_t& byte_budget) {
  if (job.read_error) return std::unexpected(std::move(*job.read_error));
  if (byte_budget < job.sealed_size) return std::unexpected(CoreError(CoreErrorKind::SyncBudgetExceeded));
  byte_budget -= job.sealed_size;
  if (!job.good) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  if (job.matched_sealed) {
    const StoreStep& step = *job.step;
    if (const auto path = cached_object_path(context, step.kind_label, step.object_id)) {
      std::error_code ec;
      if (!std::filesystem::exists(*path, ec) && !ec) (void)write_cache_file(*path, *job.matched_sealed);
    }
  }
  return {};
}

}  // namespace

ChangeWriter::ChangeWriter(const SyncContext& context, std::set<std::string> known_names,
                           std::uint64_t byte_budget, Stored on_stored)
    : context_(context),
      known_names_(std::move(known_names)),
      byte_budget_(byte_budget),
      on_stored_(std::move(on_stored)) {}

ChangeWriter::~ChangeWriter() {
  stop_workers();
}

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
  queued_steps_ += change.blobs.size() + 1;
  queued_bytes_ += change.record.content.size();
  for (const StoreStep& blob : change.blobs) queued_bytes_ += blob.content.size();
  changes_.push_back(std::move(change));
  queue_jobs(changes_.back());
  if (!workers_.joinable()) {
    workers_ = std::thread([this] {
      std::vector<std::function<void()>> workers(context_.runner->limit(), [this] { work(); });
      context_.runner->run_all(workers);
    });
  }
  while (queued_steps_ > kQueuedSteps || queued_bytes_ > kQueuedBytes) {
    auto taken = take_first_change();
    if (!taken) return taken;
  }
  return {};
}

std::expected<void, CoreError> ChangeWriter::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;  // the workers end once the queued jobs have
  }
  changed_.notify_all();
  while (!changes_.empty()) {
    auto taken = take_first_change();
    if (!taken) return taken;
  }
  return {};
}

// Which use of each name writes it and which verify, as the ordered stores
// would decide; a record waits for its blobs, a verification for the use of
// its name before it.
void ChangeWriter::queue_jobs(const PlannedChange& change) {
  {
    std::lock_guard lock(mutex_);
    auto plan = [&](const StoreStep& step, const std::vector<std::size_t>& blobs) {
      Job& job = jobs_.emplace_back();
      job.step = &step;
      job.verify = known_names_.contains(step.name) || planned_puts_.contains(step.name);
      if (!job.verify) {
        planned_puts_.insert(step.name);
        job.after = blobs;
      } else if (const auto before = last_use_.find(step.name); before != last_use_.end()) {
        job.after = {before->second};
      }
      const std::size_t number = first_job_ + jobs_.size() - 1;
      last_use_[step.name] = number;
      return number;
    };
    std::vector<std::size_t> blobs;
    for (const StoreStep& blob : change.blobs) blobs.push_back(plan(blob, {}));
    plan(change.record, blobs);
  }
  changed_.notify_one();  // the worker that takes a job wakes another while more are ready
}

// With the lock held: the first job in push order whose predecessors stored
// their object, so a record starts as soon as its blobs are stored. A job
// whose predecessor failed does not run (the ordered results end at that
// failure before they reach it). None once the workers stop, or once every
// job has ended and no more will come. A worker waits only while no job is
// ready, so a runner that runs its workers in turn never blocks.
std::optional<std::size_t> ChangeWriter::take_job(std::unique_lock<std::mutex>& lock) {
  auto at = [&](std::size_t number) -> Job& { return jobs_[number - first_job_]; };
  auto ended = [&](std::size_t number) {
    return number < first_job_ || at(number).state == Job::State::Ended;
  };
  // A job taken in turn had stored its object, or the push has ended.
  auto good = [&](std::size_t number) { return number < first_job_ || at(number).good; };
  for (;;) {
    if (stopping_) return std::nullopt;
    const std::size_t end = first_job_ + jobs_.size();
    first_waiting_ = std::max(first_waiting_, first_job_);
    while (first_waiting_ < end && at(first_waiting_).state != Job::State::Waiting) ++first_waiting_;
    bool skipped = false;
    auto ready = [&](const Job& job) {
      return job.state == Job::State::Waiting && std::ranges::all_of(job.after, ended);
    };
    for (std::size_t i = first_waiting_; i < end; ++i) {
      Job& job = at(i);
      if (!ready(job)) continue;
      if (!std::ranges::all_of(job.after, good)) {
        job.state = Job::State::Ended;  // not run: `ran` and `good` stay false
        skipped = true;
        continue;
      }
      if (skipped) notify_everyone();
      job.state = Job::State::Running;
      job.ran = true;
      ++running_;
      // Another ready job goes to an idle worker.
      for (std::size_t k = i + 1; k < end; ++k) {
        if (ready(at(k))) {
          changed_.notify_one();
          break;
        }
      }
      return i;
    }
    if (skipped) notify_everyone();
    if (closing_ && running_ == 0) {
      // Every waiting job waits on one that is running (predecessors come first).
      bool waiting = false;
      for (std::size_t i = first_waiting_; i < end && !waiting; ++i)
        waiting = at(i).state == Job::State::Waiting;
      if (!waiting) return std::nullopt;
    }
    changed_.wait(lock);
  }
}

void ChangeWriter::work() {
  std::unique_lock lock(mutex_);
  while (const auto number = take_job(lock)) {
    Job& job = jobs_[*number - first_job_];  // stays in place until it has ended and is taken
    lock.unlock();
    if (job.verify) {
      run_verify(context_, job);
    } else {
      const ScopedPutOrder order({put_order_writer_, *number});
      run_put(context_, job);
    }
    lock.lock();
    job.state = Job::State::Ended;
    --running_;
    // This worker looks for the next job itself; the queuing thread is woken
    // only for a job it waits for, idle workers only when they are to end.
    if (*number < awaited_end_) front_ended_.notify_one();
    if (closing_ && running_ == 0) changed_.notify_all();
  }
}

// Waits for the jobs of the first queued change and takes their results in
// the push's order.
std::expected<void, CoreError> ChangeWriter::take_first_change() {
  const PlannedChange& change = changes_.front();
  const std::size_t steps = change.blobs.size() + 1;
  {
    std::unique_lock lock(mutex_);
    awaited_end_ = first_job_ + steps;
    front_ended_.wait(lock, [&] {
      for (std::size_t k = 0; k < steps; ++k)
        if (jobs_[k].state != Job::State::Ended) return false;
      return true;
    });
    awaited_end_ = 0;
  }
  for (std::size_t k = 0; k < steps; ++k) {
    Job& job = jobs_[k];  // ended: no worker touches it but to read `state` and `good`
    const StoreStep& step = *job.step;
    std::expected<void, CoreError> result;
    if (!job.ran) {
      const ScopedPutOrder order({put_order_writer_, first_job_ + k});
      result = store_in_turn(step);  // not reached when the failure before it is taken first
    } else if (!job.verify) {
      if (job.put_error) return std::unexpected(std::move(*job.put_error));
      known_names_.insert(step.name);
      if (!job.created) result = take_verification(context_, job, byte_budget_);
    } else {
      result = take_verification(context_, job, byte_budget_);
    }
    if (!result) return result;
  }
  on_stored_(change);
  queued_steps_ -= steps;
  queued_bytes_ -= change.record.content.size();
  for (const StoreStep& blob : change.blobs) queued_bytes_ -= blob.content.size();
  {
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < steps; ++k) jobs_.pop_front();
    first_job_ += steps;
  }
  changes_.pop_front();
  return {};
}

void ChangeWriter::notify_everyone() {
  changed_.notify_all();
  front_ended_.notify_all();
}

void ChangeWriter::stop_workers() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    stopping_ = true;
  }
  notify_everyone();
  if (workers_.joinable()) workers_.join();
}

}  // namespace tarnix
