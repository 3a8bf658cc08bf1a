/*
 * Tests the pairing commands by running their bodies directly, on arguments first read from JSON
 * by read_command_args. PairingCommandsTest holds a controller and a scripted image picker; its
 * tests render real pairing QR images, hand them in as bytes or as chosen files, and check typed
 * PINs against the text pending in the controller. PairingExportTest builds on it, puts a
 * DialogHost on a fake app in the picker's place, saves QR images and reads their PINs back from
 * the shared sensitive display. What a command works on, such as the picked path, the pending text
 * or the displayed session, has to be set before the call.
 */
#include "desktop/pairing/pairing_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

#include "../controller/controller_fixture.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/pairing/image/image_decode.hpp"
#include "core/pairing/pairing_qr.hpp"
#include "core/pairing/pairing_text.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/window_protection.hpp"
#include "desktop/shell/command_table.hpp"
#include "framework/fake/fake_app.hpp"
#include "tests/support/quiet_dialog_port.hpp"

namespace tarnix::desktop::testing {
namespace {

// Only the QR image picker answers.
class PickerOnlyDialogs final : public tarnix::testing::QuietDialogPort {
 public:
  // The next answer of the picker; nullopt plays a cancelled dialog.
  std::optional<std::filesystem::path> picked;

  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_qr_image_file() override {
    co_return picked;
  }
};

S3SyncConfig bucket_settings() {
  S3SyncConfig config;
  config.endpoint = "https://s3.example.test";
  config.bucket = "notes";
  config.access_key_id = "AKIDEXAMPLE";
  return config;
}

// The parse result is dereferenced unchecked, so the literal must stay one that VaultId accepts.
json::VaultId vault_id() {
  return *json::VaultId::parse("0123456789abcdef0123456789abcdef");
}

std::string plain_pairing_text() {
  auto text = build_pairing_payload(PairingMode::Sync, vault_id(), nullptr, bucket_settings(), "secret");
  EXPECT_TRUE(text);
  return std::string(text->view());
}

// Unlike the plain text, this one opens only with the given PIN, which is what the PIN prompt
// tests need.
std::string sealed_pairing_text(std::string_view pin) {
  auto text = seal_pairing_payload(PairingMode::Sync, vault_id(), nullptr, bucket_settings(), "secret", pin);
  EXPECT_TRUE(text);
  return *text;
}

std::vector<std::uint8_t> qr_png(std::string_view text) {
  auto png = render_pairing_qr_png(text, 4);
  EXPECT_TRUE(png);
  return *png;
}

class PairingCommandsTest : public ControllerTest {
 protected:
  // The state gets the same dialogs object the fixture keeps, so a test that sets dialogs->picked
  // changes what the command is answered.
  PairingCommandsTest() {
    state->controller = make_controller();
    state->dialogs = dialogs;
  }

  // Reads the arguments as the dispatcher would, then runs the body.
  BodyResult call(std::string_view name, json::Object args,
                  boost::asio::awaitable<BodyResult> (*body)(CommandCall)) {
    // The name must be in the command table, as the lookup is dereferenced at once. A mismatch
    // between the arguments and the command's row shows up here, before the body runs.
    auto read = read_command_args(*find_command(name), json::Value(std::move(args)));
    EXPECT_TRUE(read) << read.error();
    CommandCall call{{}, "main", state, std::move(*read), {}, {}};
    return run(body(std::move(call)));
  }

  // Hands the image over as a JSON array with one number per byte: the first byte of a PNG, 0x89,
  // goes in as 137.
  BodyResult decode_bytes(const std::vector<std::uint8_t>& bytes) {
    json::Array array;
    for (auto b : bytes) array.push_back(json::Value(static_cast<std::uint64_t>(b)));
    json::Object args;
    args.emplace("bytes", json::Value(std::move(array)));
    return call("pairing_decode_image_bytes", std::move(args), pairing_decode_image_bytes);
  }

  BodyResult validate(std::string pin) {
    json::Object args;
    args.emplace("pin", json::Value(std::move(pin)));
    return call("dialog_validate_pairing_pin", std::move(args), dialog_validate_pairing_pin);
  }

  BodyResult choose() { return call("pairing_choose_qr_image", {}, pairing_choose_qr_image); }

  std::filesystem::path write_file(std::string name, const std::vector<std::uint8_t>& bytes) {
    auto path = dir / name;
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete when a caller resizes it or a command opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::shared_ptr<PickerOnlyDialogs> dialogs = std::make_shared<PickerOnlyDialogs>();
  std::shared_ptr<DesktopState> state = std::make_shared<DesktopState>();
};

// The bytes this process has read through system calls so far ("rchar").
std::uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // Each line of the file is a name with its colon and a number, so pairs can be read until the
  // wanted name turns up. The count is for the whole process and includes reads served from the
  // page cache; only the difference between two calls is of use.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // Records a failure without stopping the test; the zero merely gives the caller something to
  // subtract.
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// Call it only on a result known to hold a value. The reply is JSON text, so a missing answer
// reads "null" and a string comes with its quotes.
std::string reply_text(const BodyResult& result) {
  return std::get<std::string>(result->body);
}

// Builds the expected reply for a text, with the quotes and escapes the JSON writer gives it.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

TEST_F(PairingCommandsTest, DecodesOnlyPairingTextFromImageBytes) {
  const std::string pairing = plain_pairing_text();
  auto found = decode_bytes(qr_png(pairing));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(reply_text(found), json_string(pairing));

  // A web address is a QR code but no pairing text.
  auto web = decode_bytes(qr_png("https://example.org/"));
  ASSERT_TRUE(web) << web.error();
  EXPECT_EQ(reply_text(web), "null");

  // No bytes at all is a decoding error, unlike a readable image without pairing text, which
  // answers null.
  auto empty = decode_bytes({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Could not decode image: ")) << empty.error();
}

TEST_F(PairingCommandsTest, ChoosesAnImageFileThroughThePicker) {
  const std::string pairing = plain_pairing_text();
  struct Case {
    std::string label;
    std::optional<std::filesystem::path> picked;
    std::optional<std::string> reply;  // JSON text on success
    std::string error;                 // prefix of the message otherwise
  };
  // A cancelled picker answers null, but a chosen image without a pairing code is an error here,
  // where the same image given as bytes answers null. That message names the file without its
  // folder. The last row's path is never written, so opening it fails before any decoding.
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, "null", ""},
      {"pairing QR", write_file("pair.png", qr_png(pairing)), json_string(pairing), ""},
      {"web QR", write_file("web.png", qr_png("https://example.org/")), std::nullopt,
       "No Tarnixleaf pairing QR code found in web.png."},
      {"text file", write_file("notes.txt", {'h', 'i'}), std::nullopt, "Could not decode image: "},
      {"missing", dir / "gone.png", std::nullopt, "Could not read image: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dialogs->picked = c.picked;
    auto result = choose();
    if (c.reply) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(reply_text(result), *c.reply);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
  }
}

// A file over the decoder's limit is refused by its size, unread: here a
// pairing QR followed by a sparse tail that takes it one byte over.
TEST_F(PairingCommandsTest, RefusesAnOversizedImageFileBeforeReadingIt) {
  const auto path = write_file("huge.png", qr_png(plain_pairing_text()));
  // Growing the file leaves the PNG at its start intact, so only the size can be the ground for
  // refusal. The added tail takes no disk space on file systems with sparse files.
  std::filesystem::resize_file(path, kMaxImageFileBytes + 1);
  dialogs->picked = path;
  // Taken after the file is written and just before the command, so the difference covers little
  // besides the command's own reads.
  const std::uint64_t before = bytes_read_by_process();
  auto result = choose();
  const std::uint64_t read = bytes_read_by_process() - before;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not decode image: the file is larger than 50 MiB");
  // Half the limit, 25 MiB by the message's figure, leaves ample room for incidental reads, while
  // reading the file up to the limit would go well past it.
  EXPECT_LT(read, kMaxImageFileBytes / 2) << "the file was read before its size was checked";
}

// A chosen file of no fixed size is read no further than the limit.
TEST_F(PairingCommandsTest, ReadsAnEndlessFileOnlyUpToTheLimit) {
  // The device reports no useful size and never ends, so a check of the size beforehand cannot
  // catch it; the limit has to hold during the read.
  dialogs->picked = "/dev/zero";
  auto result = choose();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not decode image: the file is larger than 50 MiB");
}

TEST_F(PairingCommandsTest, ChecksTheTypedPinAgainstThePendingText) {
  auto& controller = *state->controller;
  // No prompt pending: refused even with the right digits.
  auto inactive = validate("123456");
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error(), kPinPromptInactive);

  *controller.pairing_pin_prompt().lock() = SecureString(sealed_pairing_text("123456"));
  struct Case {
    std::string typed;
    std::optional<std::string_view> error;  // none: accepted
  };
  // Spaces and hyphens do not count: " 12-34-56 " is taken as 123456, and "1 2 3" as three digits,
  // which is too short. Seven digits get the same refusal as a wrong PIN, not a message of their
  // own.
  const std::vector<Case> cases = {
      {"123456", std::nullopt}, {"123 456", std::nullopt}, {" 12-34-56 ", std::nullopt},
      {"1 2 3", kPinTooShort},  {"", kPinTooShort},        {"654321", kPinRefused},
      {"1234567", kPinRefused},
  };
  // All rows share one pending text, so an accepted PIN must leave the prompt in place; otherwise
  // the rows after the first would find it inactive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto result = validate(c.typed);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(reply_text(result), "null");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    }
  }

  // A text that no PIN opens.
  *controller.pairing_pin_prompt().lock() = SecureString(std::string_view("not a pairing text"));
  EXPECT_EQ(validate("123456").error(), kPinRefused);

  // Clearing empties the pending text, and the right digits are then refused as they were before
  // the prompt.
  controller.clear_pairing_pin_prompt();
  EXPECT_FALSE(controller.pairing_pin_prompt().lock()->has_value());
  EXPECT_EQ(validate("123456").error(), kPinPromptInactive);
}

// Binds into an empty table and looks each command up by name, so a row left out is reported with
// its name.
TEST(PairingCommandsBinding, BindsItsFourRows) {
  CommandBodies bodies;
  ASSERT_TRUE(bind_pairing_commands(bodies));
  for (auto name : {"pairing_decode_image_bytes", "pairing_choose_qr_image", "dialog_validate_pairing_pin",
                    "sensitive_export_pairing_png"}) {
    EXPECT_TRUE(bodies.task_body(name)) << name;
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing

namespace tarnix::desktop::testing {
namespace {

namespace fw = tarnix::framework;

// The security-details state behind a real dialog host on the in-memory
// framework, whose save picker answers from a queue.
class PairingExportTest : public PairingCommandsTest {
 protected:
  // The base constructor has already set the controller and the picker double; this one replaces
  // the dialogs. The host is given the fixture's own sensitive object, so what a test displays
  // there is what the export command finds. The app must exist before the host is built on it.
  PairingExportTest() {
    fw::AppBuilder builder;
    builder.setup = [](const fw::AppHandle&) -> std::expected<void, fw::Error> { return {}; };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
    state->dialogs = std::make_shared<DialogHost>(app, nullptr, std::make_shared<DialogReplyTable>(),
                                                  sensitive, std::make_shared<NoCaptureProtection>());
  }

  // Puts up the session that the export needs; without it the command answers that no pairing
  // window is active.
  void show_pairing() {
    (void)sensitive->begin_display(make_pairing_session(vault_id(), std::nullopt, bucket_settings(),
                                                        SecureString(std::string_view("secret")), false));
  }

  // The answer is queued before the command runs, since the save picker takes it from there. A
  // path saves to that file, and nullopt cancels.
  BodyResult export_png(std::optional<std::string> answer) {
    app->queue_file_answer(std::move(answer));
    auto read = read_command_args(*find_command("sensitive_export_pairing_png"), json::Value(json::Object()));
    EXPECT_TRUE(read);
    return run(sensitive_export_pairing_png(CommandCall{app, "sensitive", state, std::move(*read), {}, {}}));
  }

  // Reads the PIN from the JSON written for the display, not from the session. The result is
  // nullopt when nothing is displayed or when formattedPin is not a string, as before a first
  // successful export.
  std::optional<std::string> shown_pin() {
    auto view = sensitive->current_sensitive_display();
    if (!view) return std::nullopt;
    std::string out;
    write_sensitive_display_json(view, out);
    auto value = json::parse_value(out);
    const auto* pin = value->if_object()->at("formattedPin").if_string();
    return pin ? std::optional<std::string>(*pin) : std::nullopt;
  }

  std::string pairing_text_in(const std::filesystem::path& png) {
    std::ifstream in(png, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto text = decode_pairing_qr_image(bytes);
    EXPECT_TRUE(text && *text);
    // Two levels are checked: the outer one fails when the image cannot be decoded, the inner one
    // is empty when it holds no pairing text. Either gives an empty string, after the failure is
    // recorded.
    return text && *text ? **text : std::string();
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<SensitiveDisplayState> sensitive = std::make_shared<SensitiveDisplayState>();
};

// The two refusals differ: first nothing is displayed at all, then a session is displayed but of
// the recovery kind.
TEST_F(PairingExportTest, RefusedWithoutAPairingSession) {
  EXPECT_EQ(export_png(std::nullopt).error(), "No active pairing window.");
  SaveRecoverySession recovery;
  recovery.fingerprint = "AB";
  (void)sensitive->begin_display(std::move(recovery));
  EXPECT_EQ(export_png(std::nullopt).error(), "Not a pairing QR session.");
}

TEST_F(PairingExportTest, EachSavedFileOpensOnlyWithThePinShownForIt) {
  show_pairing();
  const auto first_file = dir / "first.png";
  auto first = export_png(first_file.string());
  ASSERT_TRUE(first) << first.error();
  const auto first_pin = shown_pin();
  ASSERT_TRUE(first_pin);
  // The reply to the page also carries the new PIN, in the form the display shows.
  EXPECT_NE(std::get<std::string>(first->body).find(*first_pin), std::string::npos);

  // A cancelled save keeps the earlier PIN on screen.
  auto cancelled = export_png(std::nullopt);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(std::get<std::string>(cancelled->body), "null");
  EXPECT_EQ(shown_pin(), first_pin);

  const auto second_file = dir / "second.png";
  ASSERT_TRUE(export_png(second_file.string()));
  const auto second_pin = shown_pin();
  ASSERT_TRUE(second_pin);
  // Each export seals the text under a new PIN, and the display shows the latest one only.
  EXPECT_NE(*second_pin, *first_pin);

  const std::string first_text = pairing_text_in(first_file);
  EXPECT_TRUE(open_pairing_payload(first_text, std::string_view(*first_pin)));
  // Trying the second PIN on the first file proves that a later export does not open an earlier
  // image.
  EXPECT_FALSE(open_pairing_payload(first_text, std::string_view(*second_pin)));
  EXPECT_TRUE(open_pairing_payload(pairing_text_in(second_file), std::string_view(*second_pin)));
}

TEST_F(PairingExportTest, AnUnwritableTargetIsReported) {
  show_pairing();
  // The folder "missing" is never created, so the write itself fails after the picker has
  // answered.
  auto failed = export_png((dir / "missing" / "x.png").string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not write QR image: ")) << failed.error();
  // A PIN must not appear for a file that was not written.
  EXPECT_FALSE(shown_pin());
}

}  // namespace
}  // namespace tarnix::desktop::testing
