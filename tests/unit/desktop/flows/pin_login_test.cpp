// The login dialog's PIN check and the lock-out.
#include "desktop/flows/pin_login.hpp"

#include <cctype>

#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the login flow against vault files in a test directory and checks its answer text
// together with the failure counter, the number of key derivations and the hand-over slot. The
// limiter tests call their functions directly with a fixed time. Most of the others write a vault
// with its PIN set-up, create a controller and log in through dialog_login_pin, which leaves an
// opened vault in pin_unlock_result. A file must be spoiled, and a read hook put in place, before
// the login that is to meet it. The failure count belongs to the controller, so logins that should
// add up have to share one.
const std::string kLockedOne = "Too many incorrect attempts. Try again in 1s.";

TEST(PinAttemptLimiterTest, LockOutGrowsToThirtySeconds) {
  const platform::Clock::TimePoint now{};
  // The first four failures set no lock. Failures 5 to 9 double the wait from 1 s to 16 s;
  // doubling again would give 32 s for the tenth, but the wait is capped at 30 s. Row 40 lies 35
  // doublings past the first lock, more than 32 bits can hold, so the cap has to hold there too.
  const std::vector<std::pair<std::uint32_t, std::optional<std::chrono::seconds>>> table = {
      {1, {}}, {4, {}}, {5, 1s}, {6, 2s}, {7, 4s}, {8, 8s}, {9, 16s}, {10, 30s}, {11, 30s}, {40, 30s}};
  for (const auto& [failures, lock] : table) {
    SCOPED_TRACE(failures);
    // Starts one failure short, so that the single recorded attempt lands on the row's count: row
    // 5 starts at 4. The lock starts empty, so a lock found afterwards was set by this call.
    PinAttemptLimiter limiter{failures - 1, std::nullopt};
    record_failed_pin_attempt(limiter, now);
    EXPECT_EQ(limiter.failures, failures);
    if (lock) {
      EXPECT_EQ(limiter.lock_until, now + *lock);
    } else {
      EXPECT_FALSE(limiter.lock_until);
    }
  }
  // The counter stays at its maximum. If it wrapped to 0, the next attempt would count as an early
  // one and carry no lock.
  PinAttemptLimiter full{UINT32_MAX, std::nullopt};
  record_failed_pin_attempt(full, now);
  EXPECT_EQ(full.failures, UINT32_MAX);
  EXPECT_EQ(full.lock_until, now + 30s);
}

TEST(PinAttemptLimiterTest, RemainingTimeIsShownInWholeSecondsAtLeastOne) {
  const platform::Clock::TimePoint now{};
  // The remaining time is cut down to whole seconds, 29600 ms to 29, and then raised to at least
  // 1, so 400 ms does not read as 0 s. At 0 ms the lock still holds; it is over 1 ms later. That
  // is why the lock-out test further down advances the clock by the wait plus 1 ms.
  const std::vector<std::pair<std::chrono::milliseconds, std::optional<std::string>>> table = {
      {29600ms, "Too many incorrect attempts. Try again in 29s."},
      {400ms, kLockedOne},
      {1000ms, kLockedOne},
      {0ms, kLockedOne},
      {-1ms, std::nullopt},
  };
  for (const auto& [remaining, text] : table) {
    SCOPED_TRACE(remaining.count());
    EXPECT_EQ(pin_lockout_text(PinAttemptLimiter{5, now + remaining}, now), text);
  }
  EXPECT_EQ(pin_lockout_text(PinAttemptLimiter{}, now), std::nullopt);
}

TEST(PinAttemptLimiterTest, ErrorTexts) {
  EXPECT_EQ(pin_error_text(CoreError(CoreErrorKind::InvalidPin)), "PIN must be 4 to 16 digits (0-9).");
  EXPECT_EQ(pin_error_text(CoreError(CoreErrorKind::WrongPin)), "Incorrect PIN.");
  // An error kind without PIN wording of its own, here Crypto, gets the general core text.
  EXPECT_EQ(pin_error_text(CoreError(CoreErrorKind::Crypto)),
            core_error_text(CoreError(CoreErrorKind::Crypto)));
}

class PinLoginTest : public FlowsTest {
 protected:
  // Runs the flow to its end, so the counters and the slot can be checked as soon as this returns.
  FlowReply login(const std::shared_ptr<Controller>& c, std::string pin) {
    return run(dialog_login_pin(c, std::move(pin)));
  }
  // A notebook whose vault file is far larger than what is read of its ends.
  static std::string large_notebook() {
    Note note;
    note.id = std::string(32, 'a');
    note.title = "Large";
    note.body = "<p>" + std::string(400'000, 'x') + "</p>";
    note.created = note.updated = 1;
    return state_json(notebook({note}));
  }
  // Counts whole reads of the main vault file from now on.
  std::shared_ptr<std::atomic<int>> count_main_reads(Controller& c) {
    // The hooks stored in the controller share ownership of the counter, so it stays valid
    // whichever of the controller and the test's pointer goes first.
    auto reads = std::make_shared<std::atomic<int>>(0);
    // The present reader is copied out before the slot is overwritten. Calling through the slot
    // from inside the hook would make the hook call itself without end.
    auto inner = c.flow_slots().files.read;
    c.flow_slots().files.read = [reads, inner](const fs::path& p, std::uint64_t limit, SecureBytes& out) {
      // Matching on the file name keeps reads of the unlock configuration and of the decoy vault
      // out of the count.
      if (p.filename() == "notebook.tarnixvault") ++*reads;
      return inner(p, limit, out);
    };
    // Read in pieces, the file is read whole too (and only once when it is in the written layout).
    auto pieces = c.flow_slots().files.read_pieces;
    c.flow_slots().files.read_pieces = [reads, pieces](const fs::path& p, std::uint64_t limit,
                                                       const platform::PieceReader& reader) {
      if (p.filename() == "notebook.tarnixvault") ++*reads;
      return pieces(p, limit, reader);
    };
    return reads;
  }
  // Overwrites bytes in the middle of the main vault file, inside its payload.
  void damage_main_middle() {
    std::string text = read_text(vault_file_path(dir, false));
    // With more than four edges in the file, its middle lies at least two edges from the start,
    // clear of the part read first. ASSERT_GT leaves this helper alone on failure, not the test
    // that called it, and it needs the void return type.
    ASSERT_GT(text.size(), 4 * kVaultHeadEdge);
    // '!' is not a base64 character, and eight characters replace eight, so the file keeps its
    // length and both ends stay as written.
    text.replace(text.size() / 2, 8, "!!!!!!!!");
    write_text(vault_file_path(dir, false), text);
  }
};

TEST_F(PinLoginTest, WrongPinCostsTwoDerivationsWithOrWithoutADecoy) {
  for (bool with_decoy : {false, true}) {
    SCOPED_TRACE(with_decoy);
    auto setup = with_decoy ? write_pin_setup("1234", "5678") : write_pin_setup("1234");
    auto c = make_flow_controller();
    // Taken after the set-up, so that derivations done there stay out of the difference.
    const int before = kdf.count();
    EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
    // The same cost with and without a decoy: the number of derivations does not tell whether a
    // decoy PIN exists.
    EXPECT_EQ(kdf.count() - before, 2);
    EXPECT_EQ(failures(*c), 1u);
    EXPECT_FALSE(*c->flow_slots().pin_unlock_result.lock());
  }
}

TEST_F(PinLoginTest, MainAndDecoyPinsFillTheHandOverSlot) {
  // The PIN is set with spaces around it and typed with spaces and a tab. Both are trimmed to 1234
  // before use, so they match.
  auto setup = write_pin_setup(" 1234 ", "5678");
  auto c = make_flow_controller();
  ASSERT_EQ(text(login(c, "  1234\t")), "ok");
  {
    // Taking the record empties the slot, so the record checked after the decoy login can't be a
    // leftover of this one.
    auto slot = take_prompt_slot(*c);
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->is_decoy);
    EXPECT_EQ(slot->vault.id, setup.main.document.id);
    EXPECT_EQ(slot->key, setup.main.key);
  }
  ASSERT_EQ(text(login(c, "5678")), "ok");
  auto slot = take_prompt_slot(*c);
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->is_decoy);
  EXPECT_EQ(slot->vault.id, setup.decoy->document.id);
  EXPECT_EQ(slot->key, setup.decoy->key);
}

TEST_F(PinLoginTest, EveryFailureReadsIncorrectPinAndCounts) {
  struct Case {
    std::string name;
    // Runs on a complete, valid set-up before the controller exists, so each case differs from a
    // working login in one point.
    std::function<void(PinSetup&)> spoil;
    std::string pin;
  };
  // The PIN of a spoiled case is the right one for the vault that was spoiled: 5678 where the
  // decoy file is changed, 1234 for the main file. The login therefore fails because of the file,
  // not because of the PIN.
  const std::vector<Case> cases = {
      {"wrong pin", [](PinSetup&) {}, "9999"},
      {"no config", [&](PinSetup&) { fs::remove(unlock_config_path(dir)); }, "1234"},
      {"decoy file missing", [&](PinSetup&) { fs::remove(vault_file_path(dir, true)); }, "5678"},
      {"decoy file of another vault", [&](PinSetup&) { make_vault("", vault_file_path(dir, true)); }, "5678"},
      {"main file of another vault", [&](PinSetup&) { make_vault("", vault_file_path(dir, false)); }, "1234"},
      {"invalid payload",
       [&](PinSetup& s) {
         // Sealed again with the vault's own key, so the PIN slot opens and the payload decrypts.
         // What fails is the last step, because the JSON inside is not a notebook.
         auto doc = *reseal_vault_payload(s.main.document, bytes_of("{\"x\":1}"), s.main.key);
         write_text(vault_file_path(dir, false), *encode_vault_document(doc));
       },
       "1234"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto setup = write_pin_setup("1234", "5678");
    tc.spoil(setup);
    auto c = make_flow_controller();
    EXPECT_EQ(text(login(c, tc.pin)), "Incorrect PIN.");
    EXPECT_EQ(failures(*c), 1u);
    EXPECT_FALSE(*c->flow_slots().pin_unlock_result.lock());
  }
}

TEST_F(PinLoginTest, RefusalsThatDoNotCount) {
  // Runs with a small and a large main file, because a large one is first judged by its ends and
  // takes a different path through the reading code.
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    auto setup = write_pin_setup("1234", std::nullopt, large ? large_notebook() : "");
    auto c = make_flow_controller();
    const int before = kdf.count();
    // A letter, and three digits where four are the least, are refused on the form of the PIN
    // alone.
    EXPECT_EQ(text(login(c, "12a4")), "PIN must be 4 to 16 digits (0-9).");
    EXPECT_EQ(text(login(c, "123")), "PIN must be 4 to 16 digits (0-9).");
    for (int error : {EACCES, EIO}) {
      faults.read_errors["notebook.tarnixvault"] = errno_code(error);
      c->flow_slots().files = faults.files();
      EXPECT_EQ(text(login(c, "1234")),
                "Could not read vault: " + core_error_text(CoreError::io(errno_code(error))));
    }
    // The injected errors have to go first; otherwise the next login would report them instead of
    // the file's content. "{}" is valid JSON but holds no vault.
    faults.read_errors.clear();
    c->flow_slots().files = faults.files();
    write_text(vault_file_path(dir, false), "{}");
    EXPECT_EQ(text(login(c, "1234")),
              "Could not read vault: " + core_error_text(CoreError(CoreErrorKind::NotAVaultFile)));
    fs::remove(vault_file_path(dir, false));
    // Only the start is compared, which leaves the wording for a missing file open.
    EXPECT_TRUE(text(login(c, "1234")).starts_with("Could not read vault: "));
    // Six logins ran in this round: two malformed PINs, two read errors, one file that is no vault
    // and one missing file. None of them was a guess at the PIN, so the count is still 0.
    EXPECT_EQ(failures(*c), 0u);
    EXPECT_EQ(kdf.count(), before);  // no login derived anything
  }
}

TEST_F(PinLoginTest, ALargeMainVaultIsReadWholeOnlyOnceASlotOpens) {
  auto setup = write_pin_setup("1234", "5678", large_notebook());
  ASSERT_GT(fs::file_size(vault_file_path(dir, false)), 4 * kVaultHeadEdge);
  auto c = make_flow_controller();
  auto reads = count_main_reads(*c);
  int before = kdf.count();
  EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
  EXPECT_EQ(kdf.count() - before, 2);
  // Both the plain and the piecewise reader are counted, so 0 means that neither touched the main
  // file: its ends were enough to refuse the PIN.
  EXPECT_EQ(*reads, 0);
  EXPECT_EQ(failures(*c), 1u);

  EXPECT_EQ(text(login(c, "1234")), "ok");
  // The count runs on through the test: 0 after the wrong PIN, 1 after the main PIN, 2 after the
  // decoy PIN.
  EXPECT_EQ(*reads, 1);
  auto slot = take_prompt_slot(*c);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->is_decoy);
  // The document put together during the login equals the written one in full, not just in its id.
  EXPECT_EQ(slot->vault, setup.main.document);
  EXPECT_EQ(std::string(slot->payload.begin(), slot->payload.end()), large_notebook());
  EXPECT_EQ(failures(*c), 0u);

  // The decoy PIN also finds the main vault readable before it opens the decoy vault.
  EXPECT_EQ(text(login(c, "5678")), "ok");
  EXPECT_EQ(*reads, 2);
  slot = take_prompt_slot(*c);
  ASSERT_TRUE(slot);
  EXPECT_TRUE(slot->is_decoy);
  EXPECT_EQ(slot->vault.id, setup.decoy->document.id);
}

TEST_F(PinLoginTest, ALargeMainVaultDamagedInsideItsPayload) {
  struct Case {
    std::string pin;
    std::string answer;
    std::uint32_t counted;
  };
  const std::string unreadable =
      "Could not read vault: " + core_error_text(CoreError(CoreErrorKind::NotAVaultFile));
  // A wrong PIN never reads the payload, so it is refused and counted like
  // any wrong PIN; a PIN that opens a slot finds the vault unreadable.
  const std::vector<Case> cases = {
      {"0000", "Incorrect PIN.", 1}, {"1234", unreadable, 0}, {"5678", unreadable, 0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.pin);
    auto setup = write_pin_setup("1234", "5678", large_notebook());
    damage_main_middle();
    auto c = make_flow_controller();
    EXPECT_EQ(text(login(c, tc.pin)), tc.answer);
    // 1234 and 5678 are right PINs, so the damage is not held against the user. The decoy PIN
    // fails as well, although its own file is intact, because the main vault has to be readable
    // first.
    EXPECT_EQ(failures(*c), tc.counted);
    EXPECT_FALSE(*c->flow_slots().pin_unlock_result.lock());
  }
}

TEST_F(PinLoginTest, ALargeMainVaultInAnotherLayoutIsReadWholeFirst) {
  auto setup = write_pin_setup("1234", std::nullopt, large_notebook());
  const std::string written = read_text(vault_file_path(dir, false));
  // A line break after the JSON leaves the vault valid but takes it out of the written layout, so
  // its ends can't be judged on their own. Even the wrong PIN below then costs a whole read, and
  // the right one adds a second.
  write_text(vault_file_path(dir, false), written + "\n");
  auto c = make_flow_controller();
  auto reads = count_main_reads(*c);
  EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
  EXPECT_EQ(*reads, 1);
  EXPECT_EQ(text(login(c, "1234")), "ok");
  EXPECT_EQ(*reads, 2);
  ASSERT_TRUE(take_prompt_slot(*c));

  // Damaged, it is refused before any derivation.
  write_text(vault_file_path(dir, false), written.substr(0, written.size() - 1) + "\n");
  const int before = kdf.count();
  EXPECT_EQ(text(login(c, "1234")),
            "Could not read vault: " + core_error_text(CoreError(CoreErrorKind::NotAVaultFile)));
  EXPECT_EQ(kdf.count(), before);
  EXPECT_EQ(failures(*c), 0u);
}

// The main vault that a right PIN opens is read in pieces, never whole, and
// its document is the same wherever the pieces are cut; a file the piecewise
// reading leaves to the general reader gets that reader's verdict.
TEST_F(PinLoginTest, ALargeMainVaultIsReadInPiecesWhereverTheyAreCut) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> edit;
    bool opens;
  };
  // The searched text, quotes and colon included, is 11 characters long, so the result is the
  // position of the first payload character.
  const auto payload_at = [](const std::string& text) { return text.find("\"payload\":\"") + 11; };
  const std::vector<Case> cases = {
      {"as written", [](const std::string& t) { return t; }, true},
      // White space inside the base64 text: only the general reader takes it.
      // Not between the two characters of an escaped '/', which would make
      // the JSON itself invalid (the payload is random: 1 in 65 places).
      {"spaced payload",
       [&](const std::string& t) {
         // If t[at - 1] is a backslash, at points to the '/' after it; one step further, the space
         // goes in behind the pair.
         std::size_t at = payload_at(t) + 5000;
         while (t[at - 1] == '\\') ++at;
         return std::string(t).insert(at, " ");
       },
       true},
      {"damaged payload",
       [](const std::string& t) { return std::string(t).replace(t.size() / 2, 8, "!!!!!!!!"); }, false},
      // A letter or digit: without the backslash of an escaped '/' the
      // payload would be the same.
      {"a character missing from the payload",
       [](const std::string& t) {
         // Searches to the right from the middle. The cast is needed because isalnum is undefined
         // for negative char values.
         std::size_t at = t.size() / 2;
         while (!std::isalnum(static_cast<unsigned char>(t[at]))) ++at;
         return std::string(t).erase(at, 1);
       },
       false},
  };
  // Pieces of 1 byte put a cut between any two neighbours, also inside an escaped '/'. 7 and 4093
  // are not multiples of 4, so their cuts shift through the four-character groups of base64.
  for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{4093}}) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(tc.name + " in pieces of " + std::to_string(part));
      auto setup = write_pin_setup("1234", std::nullopt, large_notebook());
      write_text(vault_file_path(dir, false), tc.edit(read_text(vault_file_path(dir, false))));
      auto c = make_flow_controller();
      // Counts the plain reader alone, unlike count_main_reads, so that a fallback to the general
      // reader shows up.
      auto whole_reads = std::make_shared<std::atomic<int>>(0);
      auto inner = c->flow_slots().files.read;
      c->flow_slots().files.read = [whole_reads, inner](const fs::path& p, std::uint64_t limit,
                                                        SecureBytes& out) {
        if (p.filename() == "notebook.tarnixvault") ++*whole_reads;
        return inner(p, limit, out);
      };
      auto pieces = c->flow_slots().files.read_pieces;
      c->flow_slots().files.read_pieces = [pieces, part](const fs::path& p, std::uint64_t limit,
                                                         const platform::PieceReader& reader) {
        // The reader is captured by reference. That holds because cut is used during the call to
        // pieces below, and reader outlives that call.
        const platform::PieceReader cut{
            .begin = reader.begin, .take = [&reader, part](std::span<const std::uint8_t> piece) {
              // With part 7, a piece of 10 bytes is passed on as 7 and then 3. A refusal by the
              // inner reader stops the loop and is handed back to the caller.
              for (std::size_t at = 0; at < piece.size(); at += part) {
                if (!reader.take(piece.subspan(at, std::min(part, piece.size() - at)))) return false;
              }
              return true;
            }};
        return pieces(p, limit, cut);
      };
      if (!tc.opens) {
        EXPECT_EQ(text(login(c, "1234")),
                  "Could not read vault: " + core_error_text(CoreError(CoreErrorKind::NotAVaultFile)));
        EXPECT_EQ(failures(*c), 0u);
        continue;
      }
      ASSERT_EQ(text(login(c, "1234")), "ok");
      // The file as written needs no plain read. The spaced payload is given up by the piecewise
      // reading and read whole once.
      EXPECT_EQ(*whole_reads, tc.name == "as written" ? 0 : 1);
      auto slot = take_prompt_slot(*c);
      ASSERT_TRUE(slot);
      // Holds for the spaced payload too: the added space does not become part of the decoded
      // document.
      EXPECT_EQ(slot->vault, setup.main.document);
      EXPECT_EQ(std::string(slot->payload.begin(), slot->payload.end()), large_notebook());
    }
  }
}

TEST_F(PinLoginTest, LockOutRunsOnVirtualTimeAndTheRightPinResets) {
  auto setup = write_pin_setup("1234");
  auto c = make_flow_controller();
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
  EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");  // the fifth sets 1 s
  const int derived = kdf.count();
  // The right PIN is refused as well while the lock runs, and without a derivation. Virtual time
  // stands still between the logins, so the full second is left.
  EXPECT_EQ(text(login(c, "1234")), kLockedOne);
  // The form of the PIN is checked before the lock, so a malformed one gets its own text even now.
  EXPECT_EQ(text(login(c, "12a4")), "PIN must be 4 to 16 digits (0-9).");
  EXPECT_EQ(kdf.count(), derived);
  EXPECT_EQ(failures(*c), 5u);
  // Each row pairs the lock now running with the text of the one that follows it. In the first row
  // the clock moves 1.001 s, the sixth failure sets 2 s, and the next login is turned away with
  // that text.
  const std::vector<std::pair<std::chrono::seconds, std::string>> next = {
      {1s, "Too many incorrect attempts. Try again in 2s."},
      {2s, "Too many incorrect attempts. Try again in 4s."},
      {4s, "Too many incorrect attempts. Try again in 8s."},
      {8s, "Too many incorrect attempts. Try again in 16s."},
      {16s, "Too many incorrect attempts. Try again in 30s."},
  };
  for (const auto& [wait, locked] : next) {
    clock->advance(wait + 1ms);
    EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
    EXPECT_EQ(text(login(c, "0000")), locked);
  }
  // Each of the five rounds adds one failure to the five before; the logins refused by the lock
  // are not counted.
  EXPECT_EQ(failures(*c), 10u);
  clock->advance(30s + 1ms);
  EXPECT_EQ(text(login(c, "1234")), "ok");
  EXPECT_EQ(failures(*c), 0u);
  // Two wrong PINs in a row are both tried. With the count still at 10, the second would have met
  // a lock.
  EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
  EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
}

TEST_F(PinLoginTest, ConcurrentWrongPinsAreTriedOneAfterTheOther) {
  auto setup = write_pin_setup("1234");
  auto c = make_flow_controller();
  // Four failures bring the counter to the edge: the next wrong PIN sets the first lock.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text(login(c, "0000")), "Incorrect PIN.");
  const int before = kdf.count();
  kdf.close_gate();
  auto first = std::async(std::launch::async, [&] { return login(c, "1111"); });
  // The closed gate holds the first login inside its derivation, so the second starts while the
  // first is still undecided.
  kdf.wait_for_count(before + 1);
  auto second = std::async(std::launch::async, [&] { return login(c, "2222"); });
  kdf.open_gate();
  std::vector<std::string> answers = {text(first.get()), text(second.get())};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"Incorrect PIN.", kLockedOne}));
  // Both derivations belong to the login that was tried; the other waited, met the new lock and
  // derived nothing. Had they run side by side, both would have read "Incorrect PIN." at a cost of
  // four.
  EXPECT_EQ(kdf.count() - before, 2);
  EXPECT_EQ(failures(*c), 5u);
}

TEST_F(PinLoginTest, ASecondRecordInTheSlotDropsTheFirst) {
  auto c = make_flow_controller();
  // Clearing a slot that holds nothing is allowed and leaves it empty.
  clear_prompt_slot(*c);
  EXPECT_FALSE(*c->flow_slots().pin_unlock_result.lock());
  auto a = make_vault("");
  auto b = make_vault("");
  put_prompt_slot(*c, UnlockedVault{{}, a.document, a.key, false});
  put_prompt_slot(*c, UnlockedVault{{}, b.document, b.key, true});
  auto taken = take_prompt_slot(*c);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->vault.id, b.document.id);
  // The first record was dropped, not queued behind the second, so one take empties the slot.
  EXPECT_FALSE(take_prompt_slot(*c));
  // A time before 1970 gives 0; as an unsigned number, -5000 would turn into a huge one.
  EXPECT_EQ(now_unix_millis(std::chrono::system_clock::time_point(-5s)), 0u);
  EXPECT_EQ(now_unix_millis(std::chrono::system_clock::time_point(1234ms)), 1234u);
}

}  // namespace
}  // namespace tarnix::desktop::testing
