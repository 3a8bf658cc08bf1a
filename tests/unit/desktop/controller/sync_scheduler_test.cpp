// Sync requests, the quiet sync after saves, polling, focus and the relay
// hooks, on virtual time with the editor double.
#include "desktop/controller/sync_scheduler.hpp"
#include "core/relay/relay_setting.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "sync_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

using namespace std::chrono_literals;

// These tests drive sync requests on a clock that moves only through advance(), while the work
// itself runs as tasks on the runtime. So each step has the same order: start something, wait
// until the tasks have settled, move time, then compare the recorded runs. Moving time before a
// task sleeps would count its delay from the wrong moment.
class SchedulerTest : public SyncTest {
 protected:
  // The inner lambda takes the task as a parameter instead of capturing it: captures live in the
  // lambda object, a temporary here, while parameters are kept in the coroutine's own frame until
  // it ends.
  void run_void(boost::asio::awaitable<void> task) {
    run([](boost::asio::awaitable<void> t) -> boost::asio::awaitable<bool> {
      co_await std::move(t);
      co_return true;
    }(std::move(task)));
  }
  // A controller whose sync settings exist, with no vault: runs end at once.
  std::shared_ptr<Controller> configured() {
    auto c = make_sync_controller();
    // The guard that lock() returns is a temporary, so the state is locked for this one statement
    // only.
    c->state().lock()->sync_settings = settings_for(VaultId{});
    return c;
  }
  // Waits until the only task left is one sleeping on the clock.
  void settle_one_timer() {
    // Both counts matter: a single live task may still be on its way to sleep, and a single timer
    // may sit beside another task that is still working. A failed ASSERT in a helper leaves only
    // the helper; the test goes on with the failure recorded.
    ASSERT_TRUE(eventually([&] { return runtime->live_tasks() == 1 && clock->pending_timers() == 1; }));
  }
  // The count is the total since the test began, over all its controllers, not the number of new
  // runs. The running flag is checked too, as a run can be counted before it has ended.
  void settle_run(Controller& c, std::size_t runs) {
    ASSERT_TRUE(eventually([&] { return run_count() == runs && !running(c); }));
  }
};

// The saves come at 0, 300 and 600 ms, so the request is due at 1600 ms. A timer left from the
// first save would fire at 1000 ms and one from the second at 1300 ms; zero runs at 1599 ms shows
// that each save replaced the timer before it.
TEST_F(SchedulerTest, ThreeSavesGiveOneQuietRequestOneSecondAfterTheLast) {
  auto c = configured();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) advance(300ms);
    schedule_sync_after_save(*c);
    // Fixes the start of the sleep at the present virtual time, and fails if the previous save's
    // task is still alive.
    settle_one_timer();
  }
  advance(999ms);
  settle_one_timer();
  EXPECT_EQ(run_count(), 0u);
  advance(1ms);
  settle_run(*c, 1);
  EXPECT_EQ(started_runs()[0], Options(false, false, false));
}

// One merge: the request already waiting, the flags of the new one, and what must wait afterwards.
// Foreground stays set once either request has it. A waiting background flag is lost only to a
// foreground request without it: {true, true} stays as it is after (false, false) but becomes
// {true, false} after (true, false).
struct MergeCase {
  std::optional<PendingSyncRequest> before;
  bool foreground, background;
  PendingSyncRequest after;
};

TEST_F(SchedulerTest, RequestsDuringARunMergeIntoOnePending) {
  const MergeCase cases[] = {
      {std::nullopt, true, true, {true, true}},
      {PendingSyncRequest{false, false}, true, true, {true, false}},
      {PendingSyncRequest{true, true}, false, false, {true, true}},
      {PendingSyncRequest{true, true}, true, false, {true, false}},
      {PendingSyncRequest{true, false}, true, true, {true, false}},
      {PendingSyncRequest{false, false}, false, false, {false, false}},
  };
  auto c = configured();
  for (const auto& row : cases) {
    {
      auto state = c->state().lock();
      // The flag is set by hand with no run behind it, so nothing finishes and the pending request
      // stays in place to be read.
      state->sync_running.running = true;
      state->pending_sync_request = row.before;
    }
    // An empty result says only that no run was started; the request has still been kept as
    // pending.
    EXPECT_FALSE(request_sync(*c, row.foreground, true, row.background).has_value());
    auto pending = c->state().lock()->pending_sync_request;
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->foreground, row.after.foreground);
    EXPECT_EQ(pending->background, row.after.background);
  }
  EXPECT_EQ(run_count(), 0u);
}

TEST_F(SchedulerTest, ReplayedRequestNeverBlocksEditingAndShowsSyncing) {
  auto c = configured();
  c->state().lock()->sync_running.running = true;
  (void)request_sync(*c, true, false, true);
  (void)request_sync(*c, true, true, false);
  // Ends the hand-made run and replays the pending request. The two requests above merge to
  // foreground without background, and the block flag of the second is not carried over, so the
  // run starts as (true, false, false).
  finish_sync_run(*c);
  settle_run(*c, 1);
  EXPECT_EQ(started_runs()[0], Options(true, false, false));
  EXPECT_EQ(sync_ui->statuses().front(), kSyncingNotesText);
}

TEST_F(SchedulerTest, StartedRunRecordsItsOptionsAndSyncingText) {
  // The first three flags are the arguments of request_sync in order, the others what must be
  // recorded. Blocking needs foreground and b; background needs foreground and g without b; the
  // text appears for a foreground run not recorded as background. So (true, true, true) counts as
  // blocking, not background, and (false, true, true) as neither.
  struct Row {
    bool f, b, g;
    bool block_recorded, background_recorded, syncing_text;
  };
  const Row rows[] = {{true, true, false, true, false, true},   {true, false, false, false, false, true},
                      {true, false, true, false, true, false},  {false, false, false, false, false, false},
                      {false, true, true, false, false, false}, {true, true, true, true, false, true}};
  auto c = configured();
  sync_ui->begin_pull_answer = false;
  std::size_t n = 0;
  for (const auto& row : rows) {
    // Statuses pile up over the rows, so the old size is the index of the first text this row may
    // add.
    const auto statuses_before = sync_ui->statuses().size();
    ASSERT_TRUE(request_sync(*c, row.f, row.b, row.g).has_value());
    // A declined pull leaves a quiet replay behind: let it end too.
    const bool replays = row.f && !row.b && !row.g;
    n += replays ? 2 : 1;
    settle_run(*c, n);
    // Picks the requested run, not its replay. The first row gives n = 1 and index 0; the second
    // has a replay, so n = 3 and the index is 1, with the replay at 2.
    auto recorded = recorded_states[n - (replays ? 2 : 1)];
    EXPECT_TRUE(recorded.running);
    EXPECT_EQ(recorded.block_editing, row.block_recorded);
    EXPECT_EQ(recorded.background, row.background_recorded);
    auto statuses = sync_ui->statuses();
    // The size is tested first, as a row without a new status has nothing at this index.
    const bool shown = statuses.size() > statuses_before && statuses[statuses_before] == kSyncingNotesText;
    EXPECT_EQ(shown, row.syncing_text) << row.f << row.b << row.g;
  }
}

TEST_F(SchedulerTest, RefusedRequestsAreSilent) {
  const std::function<void(ControllerState&)> refusals[] = {
      [](ControllerState& s) { s.decoy_active = true; },
      [](ControllerState& s) { s.sync_settings.reset(); },
      [](ControllerState& s) { s.closing = true; },
  };
  // With a run active, an accepted request would be queued instead of started; a refused one must
  // do neither.
  for (bool active : {false, true}) {
    for (const auto& refuse : refusals) {
      auto c = configured();
      {
        auto state = c->state().lock();
        refuse(*state);
        state->sync_running.running = active;
      }
      // A foreground request that is not background would show the syncing text if accepted, which
      // gives the empty status list below its meaning.
      EXPECT_FALSE(request_sync(*c, true, false, false).has_value());
      EXPECT_FALSE(c->state().lock()->pending_sync_request.has_value());
    }
  }
  // A run started by mistake would go on as a task, so the runtime is drained before the count is
  // read.
  runtime->drain();
  EXPECT_EQ(run_count(), 0u);
  EXPECT_TRUE(sync_ui->statuses().empty());
}

TEST_F(SchedulerTest, FinishDropsAReplayThatIsRefused) {
  auto c = configured();
  {
    auto state = c->state().lock();
    state->sync_running.running = true;
    state->pending_sync_request = PendingSyncRequest{true, false};
    // The settings vanish after the request was queued, so the check has to be made again at the
    // replay.
    state->sync_settings.reset();  // as after a lock
  }
  finish_sync_run(*c);
  runtime->drain();
  EXPECT_FALSE(running(*c));
  // The refused request is dropped, not kept, so the end of a later run cannot bring it back.
  EXPECT_FALSE(c->state().lock()->pending_sync_request.has_value());
  EXPECT_EQ(run_count(), 0u);
}

TEST_F(SchedulerTest, WaitForSyncIdleEndsWithinTwentyMillisecondsOfTheRunsEnd) {
  auto c = configured();
  c->state().lock()->sync_running.running = true;
  std::atomic<bool> done{false};
  runtime->spawn([](std::shared_ptr<Controller> c, std::atomic<bool>& done) -> boost::asio::awaitable<void> {
    co_await wait_for_sync_idle(c);
    done = true;
  }(c, done));
  // Five checks of 20 ms each find the run still active, and each time the waiter must go back to
  // sleep on a new timer.
  for (int i = 0; i < 5; ++i) {
    settle_one_timer();
    advance(20ms);
  }
  settle_one_timer();
  EXPECT_FALSE(done);
  finish_sync_run(*c);
  advance(20ms);
  EXPECT_TRUE(eventually([&] { return done.load(); }));
}

TEST_F(SchedulerTest, WaitForSyncIdleWithoutARunCompletesAtOnce) {
  auto c = configured();
  // Time is not moved in this test, so a wait that slept once before looking at the flag would not
  // complete.
  run_void(wait_for_sync_idle(c));
  SUCCEED();
}

TEST_F(SchedulerTest, InvalidatedGenerationDropsTimerAndPending) {
  auto c = configured();
  schedule_sync_after_save(*c);
  settle_one_timer();
  {
    auto state = c->state().lock();
    state->sync_running.running = true;
    state->pending_sync_request = PendingSyncRequest{true, true};
  }
  const auto before = c->state().lock()->sync_generation;
  invalidate_sync_generation(*c);
  EXPECT_EQ(c->state().lock()->sync_generation, before + 1);
  EXPECT_FALSE(c->state().lock()->pending_sync_request.has_value());
  // The task must end without any move of the clock, which shows that it was cancelled and did not
  // just run out.
  ASSERT_TRUE(eventually([&] { return runtime->live_tasks() == 0; }));
  // Cleared by hand so that a surviving timer would start a run that the count shows; with the
  // flag still set it could only queue a request.
  c->state().lock()->sync_running.running = false;
  advance(5s);
  runtime->drain();
  EXPECT_EQ(run_count(), 0u);
}

// No answer in time is not "editing": Sync Now goes on, and the run asks the
// page again before it blocks editing.
TEST_F(SchedulerTest, ManualSyncGoesOnWhenThePageGivesNoAnswer) {
  auto c = configured();
  sync_ui->silent = true;
  run_void(start_manual_sync(c));
  // The run's own "beginPull" is not answered either: a quiet run follows.
  settle_run(*c, 2);
  ASSERT_FALSE(started_runs().empty());
  EXPECT_EQ(started_runs()[0], Options(true, false, false));
  const auto statuses = sync_ui->statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kFinishEditingText), 0);
  // Two questions go unanswered, the manual sync's and the run's own, yet the text may appear only
  // once.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kEditorNoAnswerText), 1);
}

TEST_F(SchedulerTest, ManualSyncAsksTheEditorFirst) {
  auto c = configured();
  sync_ui->can_reload_answer = false;
  run_void(start_manual_sync(c));
  EXPECT_EQ(sync_ui->statuses().back(), kFinishEditingText);
  EXPECT_EQ(run_count(), 0u);

  // The same controller is used again: the refusal must leave nothing behind that stops the next
  // try.
  sync_ui->can_reload_answer = true;
  run_void(start_manual_sync(c));
  settle_run(*c, 1);
  EXPECT_EQ(started_runs()[0], Options(true, false, false));

  c->state().lock()->decoy_active = true;
  // An unchanged call count shows that a manual sync in this state returns before it asks the
  // editor anything.
  const auto calls = sync_ui->calls().size();
  run_void(start_manual_sync(c));
  EXPECT_EQ(sync_ui->calls().size(), calls);
}

// ---- polling and focus ----

class PollTest : public SchedulerTest {
 protected:
  // An open vault with settings (no secret: every run ends quickly, storing nothing).
  std::shared_ptr<Controller> synced(std::optional<std::string> notify_url = std::nullopt) {
    auto c = make_sync_controller();
    auto vault = open_vault(*c, false, notebook({make_note("a", "A")}));
    // The settings carry the id of the open vault; with another id the relay would not be joined.
    auto settings = settings_for(vault.document.id);
    settings.config.notify_url = std::move(notify_url);
    c->state().lock()->sync_settings = settings;
    install_relay_listeners(c);
    return c;
  }
  // Zero stands for no polling, as after the focus is lost.
  std::chrono::nanoseconds interval(Controller& c) { return c.state().lock()->poll_interval; }
  // One tick: moves time and waits until the poll task sleeps again and no run is active.
  void tick(Controller& c, std::chrono::nanoseconds step) {
    advance(step);
    ASSERT_TRUE(eventually([&] { return clock->pending_timers() == 1 && !running(c); }));
  }
};

TEST_F(PollTest, FocusRequestsAtOnceThenEveryThreeSeconds) {
  auto c = synced();
  on_main_window_focus(*c, true);
  settle_run(*c, 1);
  EXPECT_EQ(started_runs()[0], Options(true, false, true));
  EXPECT_EQ(interval(*c), 3s);
  tick(*c, 2s);
  EXPECT_EQ(run_count(), 1u);
  tick(*c, 1s);
  settle_run(*c, 2);
  EXPECT_EQ(started_runs()[1], Options(true, false, true));
}

// A run longer than the interval: the tick queues nothing behind it, and the
// next request comes a whole interval after the run's end, so runs never go
// on back to back.
TEST_F(PollTest, ATickDuringARunWaitsForItsEndAndAWholeIntervalMore) {
  auto c = synced();
  on_main_window_focus(*c, true);
  settle_run(*c, 1);
  c->state().lock()->sync_running.running = true;  // a long run under way
  // tick() cannot be used here, since it also waits for the run to be over.
  advance(3s);
  ASSERT_TRUE(eventually([&] { return clock->pending_timers() == 1; }));
  EXPECT_FALSE(c->state().lock()->pending_sync_request.has_value());

  c->state().lock()->sync_running.running = false;  // the run ends
  // The poll task now sleeps in short idle checks, so one of them must pass before it notices the
  // end. The full 3 s are counted from there: at 3 s less 1 ms there is still one run, and the
  // last millisecond brings the second.
  advance(kSyncIdleCheckInterval);
  ASSERT_TRUE(eventually([&] { return clock->pending_timers() == 1; }));
  advance(3s - 1ms);
  ASSERT_TRUE(eventually([&] { return clock->pending_timers() == 1 && !running(*c); }));
  EXPECT_EQ(run_count(), 1u);
  advance(1ms);
  settle_run(*c, 2);
  EXPECT_EQ(started_runs()[1], Options(true, false, true));
}

TEST_F(PollTest, AMinuteWithoutActivityMovesToTenSecondsWithoutARequestAndASaveBringsThreeBack) {
  auto c = synced();
  on_main_window_focus(*c, true);
  settle_run(*c, 1);
  // Nineteen ticks, at 3 to 57 s, bring one request each; with the run from the focus that makes
  // 20.
  for (int i = 1; i < 20; ++i) tick(*c, 3s);
  EXPECT_EQ(run_count(), 20u);
  tick(*c, 3s);  // 60 s since the focus: restart at 10 s, no request
  EXPECT_EQ(run_count(), 20u);
  EXPECT_EQ(interval(*c), 10s);
  tick(*c, 10s);
  EXPECT_EQ(run_count(), 21u);
  schedule_sync_after_save(*c);
  // Read before any time passes: the save itself restores the fast pace, not the sync that follows
  // it a second later.
  EXPECT_EQ(interval(*c), 3s);
}

TEST_F(PollTest, FocusDoesNothingWithoutAUsableSyncedVault) {
  const std::function<void(ControllerState&)> blocks[] = {
      [](ControllerState& s) { s.launch_draft = true; },
      [](ControllerState& s) { s.decoy_active = true; },
      [](ControllerState& s) { s.vault.reset(); },
      [](ControllerState& s) { s.sync_settings.reset(); },
  };
  for (const auto& block : blocks) {
    auto c = synced();
    block(*c->state().lock());
    on_main_window_focus(*c, true);
    EXPECT_FALSE(c->state().lock()->poll_task.has_value());
    // The focus is recorded even where polling may not start.
    EXPECT_TRUE(c->state().lock()->main_focused);
  }
  runtime->drain();
  EXPECT_EQ(run_count(), 0u);
}

TEST_F(PollTest, RelayConnectedPollsEveryThirtySecondsAndFocusLostLeavesIt) {
  auto c = synced("ws://127.0.0.1:9");
  on_main_window_focus(*c, true);
  settle_run(*c, 1);
  ASSERT_EQ(connector->connects(), 1u);
  EXPECT_EQ(instant_sync_status_text(*c), kInstantSyncConnectingText);
  connector->open();
  // Opening the connection reaches the controller through the installed listeners, which restart
  // polling at the slower pace. The timer count makes sure the new task is asleep before the test
  // goes on.
  ASSERT_TRUE(eventually([&] { return interval(*c) == 30s && clock->pending_timers() == 1; }));
  EXPECT_EQ(instant_sync_status_text(*c), kInstantSyncConnectedText);
  // Restarts while connected to the same room leave the connection alone.
  restart_poll_task(*c);
  EXPECT_EQ(connector->connects(), 1u);

  on_main_window_focus(*c, false);
  // (A relay listener's restart already under way may still store a task;
  // it ends at its first tick, checked below.)
  EXPECT_EQ(interval(*c), 0s);
  EXPECT_EQ(relay->get_relay_connection_state(), platform::RelayConnectionState::Disconnected);
  EXPECT_TRUE(connector->last_socket->closed);
  // A poll task started by a racing restart ends at its next tick.
  ASSERT_TRUE(eventually([&] {
    // Time moves inside the condition, so a task stored late also gets a tick at which to end. The
    // run count below shows that such ticks request nothing.
    advance(30s);
    return runtime->live_tasks() == 0;
  }));
  EXPECT_EQ(run_count(), 1u);
}

TEST_F(PollTest, SelfTestFocusOnlyRecordsTheFlag) {
  auto s = sync_services();
  s.self_test = true;
  auto c = new_controller(s, false);
  auto vault = open_vault(*c, false, notebook({make_note("a", "A")}));
  auto settings = settings_for(vault.document.id);
  // With a vault, settings and a relay all present, the self-test flag is what keeps polling and
  // the connection from starting.
  settings.config.notify_url = "ws://127.0.0.1:9";
  c->state().lock()->sync_settings = settings;
  on_main_window_focus(*c, true);
  EXPECT_TRUE(c->state().lock()->main_focused);
  EXPECT_FALSE(c->state().lock()->poll_task.has_value());
  EXPECT_EQ(connector->connects(), 0u);
  on_main_window_focus(*c, false);
  EXPECT_FALSE(c->state().lock()->main_focused);
  runtime->drain();
  EXPECT_EQ(run_count(), 0u);
}

TEST_F(PollTest, RelayIsJoinedOnlyWhenInstantSyncApplies) {
  const std::function<void(ControllerState&)> blocks[] = {
      [](ControllerState& s) { s.launch_draft = true; },
      [](ControllerState& s) { s.decoy_active = true; },
      [](ControllerState& s) { s.main_focused = false; },
      [](ControllerState& s) { s.vault_key.reset(); },
      [](ControllerState& s) { s.sync_settings->vault_id = VaultId{}; },
      [](ControllerState& s) { s.sync_settings->config.notify_url = "OFF"; },
      [](ControllerState& s) { s.sync_settings->config.notify_url = "not a relay"; },
  };
  for (const auto& block : blocks) {
    auto c = synced("ws://127.0.0.1:9");
    // Set directly instead of through on_main_window_focus, so that no polling or run starts
    // beside the subscription under test.
    c->state().lock()->main_focused = true;
    update_relay_subscription(*c);
    // Proves that the relay is joined before the change, so that the disconnect below can come
    // only from the one condition that block() alters.
    ASSERT_EQ(relay->get_relay_connection_state(), platform::RelayConnectionState::Connecting);
    block(*c->state().lock());
    update_relay_subscription(*c);
    EXPECT_EQ(relay->get_relay_connection_state(), platform::RelayConnectionState::Disconnected);
  }
}

TEST_F(PollTest, InstantSyncStatusTexts) {
  struct Row {
    std::optional<std::string> stored;
    bool settings;
    std::string_view text;
  };
  // The built-in relay, when this build has none, is nothing to reconnect to.
  const std::string_view built_in_text =
      built_in_relay_endpoints().default_endpoint ? kInstantSyncReconnectingText : kInstantSyncOffText;
  // No connection is tried here, so a valid relay reads as reconnecting. Having no stored relay
  // and having no settings at all both fall back to the built-in one.
  const Row rows[] = {{"OFF", true, kInstantSyncOffText},
                      {"not a relay", true, kInstantSyncInvalidText},
                      {"ws://127.0.0.1:9", true, kInstantSyncReconnectingText},
                      {std::nullopt, true, built_in_text},
                      {std::nullopt, false, built_in_text}};
  for (const auto& row : rows) {
    auto c = synced(row.stored);
    if (!row.settings) c->state().lock()->sync_settings.reset();
    EXPECT_EQ(instant_sync_status_text(*c), row.text);
  }
}

TEST_F(PollTest, ChangeNoticeAsksForABackgroundSyncEvenWithoutFocus) {
  const std::function<void(ControllerState&)> blocks[] = {
      [](ControllerState& s) { s.closing = true; },
      [](ControllerState& s) { s.launch_draft = true; },
      [](ControllerState& s) { s.decoy_active = true; },
  };
  for (const auto& block : blocks) {
    auto c = synced();
    block(*c->state().lock());
    on_remote_change_notice(*c);
  }
  runtime->drain();
  EXPECT_EQ(run_count(), 0u);
  // The accepted notice comes last, since runs are counted over the whole test and index 0 must be
  // this one.
  auto c = synced();
  on_remote_change_notice(*c);
  settle_run(*c, 1);
  EXPECT_EQ(started_runs()[0], Options(true, false, true));
}

TEST_F(PollTest, RelayStateChangeWithoutAPollTaskDoesNothing) {
  auto c = synced();
  // A relay change may alter the pace of polling that is already going on but must not start it.
  on_relay_state_change(*c);
  EXPECT_FALSE(c->state().lock()->poll_task.has_value());
  EXPECT_EQ(interval(*c), 0s);
}

}  // namespace
}  // namespace tarnix::desktop::testing
