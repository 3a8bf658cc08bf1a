#include "desktop/controller/save_queue.hpp"

#include <optional>
#include <vector>

#include "desktop/controller/save_again.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/controller/save_failure.hpp"
#include "desktop/controller/sync_hooks.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace asio = boost::asio;

void enqueue_save(Controller& controller, json::Value payload, SaveKind kind) {
  std::vector<PendingSave> superseded;
  bool start = false;
  {
    auto state = controller.state().lock();
    auto ticket = state->open_ticket();
    if (!ticket) return;
    if (kind == SaveKind::full_snapshot) {
      superseded = std::move(state->save_queue);
      state->save_queue.clear();
    }
    state->save_queue.push_back(PendingSave{std::move(payload), kind, *ticket});
    if (!state->save_worker_running) {
      state->save_worker_running = true;
      start = true;
    }
  }
  superseded.clear();
  if (start) spawn_save_worker(controller);
}

void spawn_save_worker(Controller& controller) {
  (void)controller.spawn_controller_task(run_save_worker(controller.shared_from_this()));
}

namespace {

using Waiters = std::vector<platform::OneShotSender<bool>>;

void answer(Waiters& waiters, bool verdict) {
  for (auto& waiter : waiters) waiter.send(verdict);
  waiters.clear();
}

// The batch failed or its job ended without a result: back in front of what
// arrived meanwhile, unless a newer full snapshot already supersedes it.
// Returns true when the worker goes on (the batch was superseded).
bool requeue_failed_batch(ControllerState& state, std::vector<PendingSave>& batch) {
  if (!state.save_queue.empty() && state.save_queue.front().kind == SaveKind::full_snapshot) return true;
  std::vector<PendingSave> queue = std::move(batch);
  for (auto& later : state.save_queue) queue.push_back(std::move(later));
  state.save_queue = std::move(queue);
  return false;
}

using BatchResult = std::expected<void, VaultWriteError>;
using BatchJob = std::function<BatchResult()>;

// The blocking step of one batch: through the single vault writer.
BatchJob make_batch_job(std::shared_ptr<Controller> controller, VaultTicket ticket,
                        std::shared_ptr<std::vector<PendingSave>> batch) {
  return [controller = std::move(controller), ticket = std::move(ticket), batch = std::move(batch)] {
    const auto& services = controller->services();
    if (services.on_save_job_start) services.on_save_job_start();
    const std::uint64_t limit = services.vault_write_limit;
    // Saves asked for again before: a save of this batch may settle them.
    const SaveAgain asked = saves_asked_again(*controller, ticket);
    SaveAgain again;
    std::uint64_t refused_size = 0;
    auto written = write_open_vault_keeping_notebook(
        *controller, ticket,
        [&](const NotebookVault& latest, const VaultKey& key, const std::filesystem::path& target,
            WipedNotebookState& notebook, std::size_t& json_size) {
          again = asked;
          return write_editor_save_batch(*batch, latest, key, target, notebook, json_size, limit, &again,
                                         &refused_size);
        });
    // Saves that named versions or pictures the vault no longer holds were
    // left out: the page sends those notes again in full. A batch not
    // written keeps them all, and asks when it is.
    if (written) note_saves_asked_again(*controller, ticket, asked, again);
    if (!written) written.error().refused_size = refused_size;
    return written;
  };
}

}  // namespace

namespace {

// What the worker takes from the queue in one lock hold.
struct NextBatch {
  enum class Kind { Write, Finish, StopWithoutVault } kind = Kind::Finish;
  VaultTicket ticket;
  std::shared_ptr<std::vector<PendingSave>> batch;
  Waiters waiters;
  // Finish: saves the page was asked to send again are still missing (the
  // waiters stay for them), and whether the wait for them is to start.
  bool awaiting_page = false;
  bool start_wait = false;
};

NextBatch take_next_batch(Controller& controller) {
  NextBatch next;
  std::vector<PendingSave> stale;
  {
    auto state = controller.state().lock();
    auto ticket = state->open_ticket();
    if (state->save_queue.empty() || !ticket) {
      // Finish (queue empty), or stop without a vault (the queue stays as it is).
      next.kind = state->save_queue.empty() ? NextBatch::Kind::Finish : NextBatch::Kind::StopWithoutVault;
      state->save_worker_running = false;
      if (next.kind == NextBatch::Kind::Finish && open_saves_asked_again(*state)) {
        next.awaiting_page = true;
        next.start_wait = !state->save_again_wait_armed;
        state->save_again_wait_armed = true;
        return next;
      }
      next.waiters = std::move(state->save_waiters);
      state->save_waiters.clear();
      return next;
    }
    next.kind = NextBatch::Kind::Write;
    next.ticket = *ticket;
    next.batch = std::make_shared<std::vector<PendingSave>>();
    std::vector<PendingSave> queue = std::move(state->save_queue);
    state->save_queue.clear();
    for (auto& entry : queue) (entry.ticket == *ticket ? *next.batch : stale).push_back(std::move(entry));
  }
  // Saves of a vault that is no longer open are never written; released outside the lock.
  return next;
}

// After one batch job: true when the worker goes on, false when it stopped
// with failure (waiters answered, status shown).
bool settle_batch(Controller& controller, const NextBatch& next, const std::optional<BatchResult>& result,
                  std::optional<bool>& written_role) {
  if (result && *result) {
    written_role = next.ticket.decoy;
    note_save_written(controller);
    return true;
  }
  // A changed vault drops the batch: nothing was written for a vault no longer open.
  if (result && result->error().kind == VaultWriteError::Kind::VaultChanged) return true;
  // The write failed, or its job ended without a result: keep the batch.
  Waiters waiters;
  {
    auto state = controller.state().lock();
    if (requeue_failed_batch(*state, *next.batch)) return true;
    state->save_worker_running = false;
    waiters = std::move(state->save_waiters);
    state->save_waiters.clear();
  }
  // Told before the waiters hear it: a quit or lock waiting on this batch
  // words its question by the reason.
  report_save_failure(controller, classify_save_failure(result));
  answer(waiters, false);
  return false;
}

void finish_worker(Controller& controller, NextBatch& next, const std::optional<bool>& written_role) {
  if (next.kind == NextBatch::Kind::StopWithoutVault) {
    answer(next.waiters, false);
    return;
  }
  // Waiters are left for the saves the page was asked to send again.
  if (!next.awaiting_page) answer(next.waiters, true);
  if (written_role) {
    if (!next.awaiting_page) controller.set_status(kSavedLocally);
    if (!*written_role) schedule_sync_after_save(controller);
  }
  if (next.start_wait) start_save_again_wait(controller);
}

}  // namespace

// Kept free of break and continue around the await: GCC 12 mishandles
// coroutine locals on those paths.
asio::awaitable<void> run_save_worker(std::shared_ptr<Controller> controller) {
  std::optional<bool> written_role;  // decoy flag of the last batch written
  bool running = true;
  while (running) {
    NextBatch next = take_next_batch(*controller);
    if (next.kind != NextBatch::Kind::Write) {
      finish_worker(*controller, next, written_role);
      running = false;
    } else if (!next.batch->empty()) {
      auto job = make_batch_job(controller, next.ticket, next.batch);
      auto result = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
      running = settle_batch(*controller, next, result, written_role);
    }
  }
}

asio::awaitable<bool> flush_pending_saves(std::shared_ptr<Controller> controller, bool may_start_worker) {
  std::optional<platform::OneShotReceiver<bool>> verdict;
  bool start = false;
  std::optional<SaveAgain> ask_page;
  {
    auto state = controller->state().lock();
    const SavesAskedAgain* asked = open_saves_asked_again(*state);
    const bool working = state->save_worker_running || (!state->save_queue.empty() && may_start_worker);
    if (working || (state->save_queue.empty() && asked)) {
      auto [tx, rx] = platform::make_one_shot<bool>();
      state->save_waiters.push_back(std::move(tx));
      verdict.emplace(std::move(rx));
      if (!working && !state->save_again_wait_armed) {
        // Nothing on its way: the page is asked once more (an earlier wait
        // for it ended) and waited for.
        state->save_again_wait_armed = true;
        ask_page = SaveAgain{asked->note_ids, asked->snapshot};
      } else if (!state->save_worker_running && working) {
        state->save_worker_running = true;
        start = true;
      }
    } else if (state->save_queue.empty()) {
      co_return true;
    }
  }
  if (!verdict) {
    controller->set_status(kCouldNotSaveNotes);
    co_return false;
  }
  if (ask_page) {
    if (controller->services().ui)
      controller->services().ui->ask_full_save(ask_page->note_ids, ask_page->snapshot);
    start_save_again_wait(*controller);
  }
  if (start) spawn_save_worker(*controller);
  auto answer = co_await verdict->receive();
  co_return answer.value_or(false);
}

}  // namespace tarnix::desktop
