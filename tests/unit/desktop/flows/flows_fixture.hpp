/*
 * Gives the vault-flow tests controllers whose PIN derivation, local unlock and file access a test
 * can steer and observe. The fixture owns these doubles and lends them out: the KDF by raw
 * pointer, the file faults through lambdas that hold their address, so the controllers' work must
 * stop before the fixture's members go. A test can write vaults and a PIN configuration to the
 * data folder and let a flow unlock them, or install a vault directly and skip the login. The
 * set-up's PIN slots use the same KDF as the controllers, so a count may not start at zero.
 */
#pragma once
// The controller fixture plus what the vault-flow tests share: a PIN
// derivation that counts its calls (one cheap round, so tables stay fast), a
// recording local-unlock double and file-access seams that fail on request.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "../controller/controller_fixture.hpp"
#include "core/vault/pin.hpp"
#include "desktop/controller/vault_flow_slots.hpp"
#include "desktop/flows/unlock_config_store.hpp"

namespace tarnix::desktop::testing {

class CountingKdf final : public PinKdf {
 public:
  // Counts itself before waiting at the gate, so wait_for_count() can see a derivation that is
  // still blocked. The requested number of rounds is ignored, so a slot made with this KDF has to
  // be checked with it too.
  SecureBytes derive(std::span<const std::uint8_t> pin, std::span<const std::uint8_t> salt,
                     std::uint32_t) const override {
    {
      std::unique_lock guard(mutex_);
      ++count_;
      cv_.notify_all();
      cv_.wait(guard, [&] { return open_; });
    }
    // Runs outside the lock, so derivations do not hold each other up and count() stays available
    // meanwhile.
    return pbkdf2_pin_kdf().derive(pin, salt, 1);
  }
  int count() const {
    std::lock_guard guard(mutex_);
    return count_;
  }
  // While closed, a derivation blocks after counting itself.
  void close_gate() {
    std::lock_guard guard(mutex_);
    open_ = false;
  }
  // Waiters for the gate and for the count share one condition variable, so all are woken and each
  // checks its own predicate again.
  void open_gate() {
    std::lock_guard guard(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // The count is a running total that is never reset. If count() gives 2 after the set-up, wait
  // for 3 to catch the next derivation.
  void wait_for_count(int n) const {
    std::unique_lock guard(mutex_);
    cv_.wait(guard, [&] { return count_ >= n; });
  }

 private:
  // Mutable because derive() is const in the interface yet has to count and block.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable int count_ = 0;
  bool open_ = true;
};

class RecordingLocalUnlock final : public platform::LocalUnlock {
 public:
  bool check_local_unlock_available() override { return available; }
  bool has_local_unlock_key(const VaultId& id) override {
    std::lock_guard guard(mutex);
    return keys.contains(id);
  }
  // The text argument is ignored; the outcome depends only on whether a key is stored for the id.
  std::expected<VaultKey, platform::PlatformError> unwrap_local_unlock_key(const VaultId& id,
                                                                           std::string_view) override {
    std::lock_guard guard(mutex);
    auto it = keys.find(id);
    if (it == keys.end()) return std::unexpected(platform::PlatformError::not_found());
    return it->second;
  }
  platform::PlatformStatus enroll_local_unlock_key(const VaultId& id, const VaultKey& key, bool) override {
    std::lock_guard guard(mutex);
    // Logged before the error check, so a refused enrolment shows up in `calls` as well, while
    // `keys` stays as it was.
    calls.push_back("enroll " + format_vault_id(id));
    if (enroll_error) return std::unexpected(*enroll_error);
    keys[id] = key;
    return {};
  }
  platform::PlatformStatus remove_local_unlock_key(const VaultId& id) override {
    std::lock_guard guard(mutex);
    calls.push_back("remove " + format_vault_id(id));
    // Removing an absent key reports not_found, but the attempt has already been logged.
    if (!keys.erase(id)) return std::unexpected(platform::PlatformError::not_found());
    return {};
  }

  std::mutex mutex;
  std::map<VaultId, VaultKey> keys;
  std::vector<std::string> calls;
  // Stays in force until cleared: each enrolment fails while it is set.
  std::optional<platform::PlatformError> enroll_error;
  // Atomic because the availability check reads it without taking the mutex.
  std::atomic<bool> available{true};
};

// The system's file access, with a chosen error for chosen file names.
struct FaultyFiles {
  // Keyed by the bare file name, so an entry applies in whatever folder the file lies. One entry
  // here fails all three ways of reading: whole, in pieces and the ends only.
  std::map<std::string, std::error_code> read_errors;
  std::map<std::string, std::error_code> status_errors;
  std::map<std::string, std::error_code> remove_errors;

  // The lambdas keep `this` and look the maps up at each call, so a test can add an error after
  // the controller is built. This object must stay in place while they are in use, and as the maps
  // have no lock, change them only while no flow is touching files.
  FlowFiles files() {
    FlowFiles f = system_flow_files();
    f.read = [this](const std::filesystem::path& p, std::uint64_t limit, SecureBytes& out) {
      auto it = read_errors.find(p.filename().string());
      if (it != read_errors.end()) return it->second;
      return system_flow_files().read(p, limit, out);
    };
    f.read_pieces = [this](const std::filesystem::path& p, std::uint64_t limit,
                           const platform::PieceReader& reader) {
      auto it = read_errors.find(p.filename().string());
      if (it != read_errors.end()) return it->second;
      return system_flow_files().read_pieces(p, limit, reader);
    };
    f.read_ends = [this](const std::filesystem::path& p, std::size_t edge, std::uint64_t limit,
                         platform::FileEnds& out) {
      auto it = read_errors.find(p.filename().string());
      if (it != read_errors.end()) return it->second;
      return system_flow_files().read_ends(p, edge, limit, out);
    };
    f.status = [this](const std::filesystem::path& p) {
      auto it = status_errors.find(p.filename().string());
      if (it != status_errors.end()) return it->second;
      return system_flow_files().status(p);
    };
    f.remove = [this](const std::filesystem::path& p) {
      auto it = remove_errors.find(p.filename().string());
      if (it != remove_errors.end()) return it->second;
      return system_flow_files().remove(p);
    };
    return f;
  }
};

// The generic category lets the code compare equal to std::errc values: errno_code(ENOENT) equals
// std::errc::no_such_file_or_directory.
inline std::error_code errno_code(int e) {
  return {e, std::generic_category()};
}

// Gives an empty string for a file that cannot be opened.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  // The temporary stream closes at the end of the statement, so the text is flushed before the
  // function returns.
  std::ofstream(path, std::ios::binary) << text;
}

class FlowsTest : public ControllerTest {
 protected:
  // A derivation blocked at a closed gate would never finish, so the gate opens before the work is
  // stopped. Both happen in the destructor's body, while the KDF and the file faults still exist.
  ~FlowsTest() override {
    kdf.open_gate();
    stop_work();
  }

  std::shared_ptr<Controller> make_flow_controller(bool launch_draft = true) {
    auto s = services();
    s.local_unlock = local_unlock;
    auto c = new_controller(std::move(s), launch_draft);
    c->flow_slots().pin_kdf = &kdf;
    c->flow_slots().files = faults.files();
    return c;
  }

  // A controller at launch whose flows ask `dialogs`, check for local unlock
  // through the recording double and derive PINs with the counting KDF.
  std::shared_ptr<Controller> dialog_flow_controller(std::shared_ptr<DialogPort> dialogs) {
    auto s = services();
    s.dialogs = std::move(dialogs);
    s.local_unlock = local_unlock;
    auto c = new_controller(std::move(s), true);
    // Only the KDF is replaced in the flow slots: entries in `faults` have no effect on this
    // controller.
    c->flow_slots().pin_kdf = &kdf;
    return c;
  }

  // A main vault file, a decoy vault file when asked, and a configuration
  // with PIN slots for them, saved to the data folder.
  struct PinSetup {
    TestVault main;
    std::optional<TestVault> decoy;
    UnlockConfig config;
  };
  // The decoy file and its configuration entry exist only when a decoy PIN is given; `main_plain`
  // is the payload of the main vault alone.
  PinSetup write_pin_setup(std::string_view main_pin, std::optional<std::string_view> decoy_pin = {},
                           std::string_view main_plain = "") {
    PinSetup setup{make_vault(main_plain, vault_file_path(dir, false)), std::nullopt, {}};
    setup.config = initial_unlock_config(setup.main.document.id);
    setup.config.main.pin_slot = *create_pin_slot(PinRole::Main, setup.main.document.id, setup.main.key,
                                                  main_pin, system_random(), kdf);
    if (decoy_pin) {
      setup.decoy = make_vault("", vault_file_path(dir, true));
      const auto& d = *setup.decoy;
      // The entry needs the ids and keys of both vaults, so the decoy vault is made first.
      setup.config.decoy = DecoyUnlockEntry{
          d.document.id,
          *create_pin_slot(PinRole::Decoy, d.document.id, d.key, *decoy_pin, system_random(), kdf),
          *wrap_decoy_admin_key(setup.main.document.id, setup.main.key, d.document.id, d.key)};
    }
    write_text(unlock_config_path(dir), *encode_unlock_config(setup.config));
    return setup;
  }

  // A controller with the main (or the decoy) vault of the set-up open.
  std::shared_ptr<Controller> open_session(const PinSetup& setup, bool decoy = false) {
    auto c = make_flow_controller(false);
    const TestVault& v = decoy ? *setup.decoy : setup.main;
    install_vault(*c, VaultInstall{decoy, v.document, v.key, "", std::nullopt});
    return c;
  }
  // Reads the file afresh, so it shows what a flow really saved. The file must exist and parse.
  UnlockConfig stored_config() { return *parse_unlock_config(read_text(unlock_config_path(dir))); }
  std::uint32_t failures(Controller& c) { return c.flow_slots().pin_attempts.lock()->failures; }
  // Folds a reply into one string, so a table of cases can compare success ("ok") and error
  // messages in the same column.
  template <class T>
  static std::string text(const std::expected<T, std::string>& reply) {
    return reply ? "ok" : reply.error();
  }

  CountingKdf kdf;
  FaultyFiles faults;
  std::shared_ptr<RecordingLocalUnlock> local_unlock = std::make_shared<RecordingLocalUnlock>();
};

}  // namespace tarnix::desktop::testing
