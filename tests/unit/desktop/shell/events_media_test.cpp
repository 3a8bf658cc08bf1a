// Window and menu events, and the shell's own command bodies for links and
// staged media files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "desktop/app/app_context.hpp"
#include "desktop/editor_bridge/editor_bridge.hpp"
#include "desktop/prefs/prefs_store.hpp"
#include "desktop/shell/setup_app.hpp"
#include "desktop/shell/shell_commands.hpp"
#include "desktop/shell/shell_events.hpp"
#include "framework/fake/fake_app.hpp"
#include "platform/linux/atomic_file.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"
#include "tests/unit/desktop/shell/shell_doubles.hpp"

namespace fw = tarnix::framework;

namespace tarnix::desktop::testing {
namespace {

// Writing by pointer and length keeps embedded zero bytes, which the MP4 heads below start with.
// Opening the stream this way also replaces whatever an earlier call left at the path.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file of `size` bytes that takes no room on disk, starting with `head`.
void write_sparse(const std::filesystem::path& path, std::uint64_t size, std::string_view head = {}) {
  // The head has to be written before the resize, because write_file truncates. Done the other way
  // round, the file would shrink back to the head's length.
  write_file(path, head);
  // Growing a file this way fills the rest with zero bytes, so a multi-gigabyte size costs no real
  // writing.
  std::filesystem::resize_file(path, size);
}

// The explicit length 4 is needed because the literal begins with a zero byte; without it the
// string would come out empty. Keeping "ftypmp42" in its own literal stops the hex escape from
// taking in the following f.
const std::string kMp4Head = std::string("\0\0\0\x18", 4) + "ftypmp42";

// Fixture that runs the shell's real command bodies and event handlers against a fake app. Three
// windows exist once the constructor is done, and controller is assigned inside the setup
// callback, so tests can use it only because app->start() has already finished. The doubles record
// what the handlers did, and the hooks write into the fixture's own fields.
class ShellEventsTest : public ControllerTest {
 protected:
  ShellEventsTest() {
    fw::AppBuilder builder;
    builder.commands = [bodies = std::shared_ptr<const CommandBodies>(make_command_bodies())](
                           fw::Invocation& call) { return invoke_handler(bodies, call); };
    // The handler gets the same shared flag the tests hold, so storing true in confirmed changes
    // how the next close request is answered.
    builder.window_events = [this](const fw::AppHandle& handle, fw::WindowEvent& event) {
      on_window_event(confirmed, handle, event);
    };
    builder.setup = [this](const fw::AppHandle& handle) -> std::expected<void, fw::Error> {
      // Starts from the base fixture's services and swaps in the page, dialogs and clipboard
      // doubles, so whatever the controller does through them can be checked here.
      auto s = services();
      s.ui = page;
      s.dialogs = dialogs;
      s.clipboard = clipboard;
      controller = new_controller(std::move(s), false);
      auto state = std::make_shared<DesktopState>();
      state->controller = controller;
      state->dialogs = dialogs;
      // Records each outcome in order. False means the sensitive display ended without the phrase
      // being verified.
      state->dialog_hooks.finish_sensitive_display = [this](bool verified) { finished.push_back(verified); };
      // The field is read on each call and not copied, so a test can flip hide_on_blur between two
      // blur events.
      state->dialog_hooks.should_hide_sensitive_on_blur = [this] { return hide_on_blur; };
      state->flow_hooks.on_main_window_focus = [this](std::shared_ptr<Controller>,
                                                      bool focused) -> boost::asio::awaitable<void> {
        // A promise takes one value and throws on a second one, so this hook may run at most once
        // in a test.
        focus.set_value(focused);
        co_return;
      };
      // The app hands this same object back from state<DesktopState>(), which is how tests replace
      // single hooks after the fixture is built.
      handle->manage(state);
      for (const char* label : {"main", "settings", "sensitive"}) {
        fw::WindowConfig config;
        config.label = label;
        // The first window that cannot be created ends setup with its error, which then shows up
        // in the start() check.
        if (auto made = handle->create_window(config); !made) return made;
      }
      return {};
    };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(app->start());
  }
  // Runs while the fields are still alive, which matters because the hooks kept in the desktop
  // state point back into this fixture. After an Exit event the app has no desktop state left by
  // the time this is called.
  ~ShellEventsTest() override { release_desktop_state(app); }

  // Gives an empty string for a reply that is not an error, so comparing it with an expected
  // message fails cleanly when a command unexpectedly succeeds.
  std::string error_text(const fw::CommandReply& reply) {
    const auto* error = std::get_if<fw::ErrorReply>(&reply);
    return error ? error->message : std::string();
  }

  // These initialisers run before the constructor body, so the callbacks built there capture
  // objects that already exist.
  std::shared_ptr<ScriptedUi> page = std::make_shared<ScriptedUi>();
  std::shared_ptr<CountingDialogs> dialogs = std::make_shared<CountingDialogs>();
  std::shared_ptr<CountingClipboard> clipboard = std::make_shared<CountingClipboard>();
  std::shared_ptr<std::atomic<bool>> confirmed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Controller> controller;
  std::shared_ptr<fw::fake::FakeApp> app;
  std::vector<bool> finished;
  bool hide_on_blur = false;
  std::promise<bool> focus;
};

TEST_F(ShellEventsTest, MainIsHeldOpenUntilTheCloseIsConfirmed) {
  open_vault(*controller, false, notebook({make_note("n1", "Old")}));
  // The lock is a temporary that ends with this statement, so the state is unlocked again before
  // the close request is handled.
  controller->state().lock()->closing = true;  // the running flow makes this request a no-op
  auto event = app->request_close("main");
  EXPECT_TRUE(event.close_prevented());
  // Nothing but this flag changes between the two requests, so it alone accounts for the different
  // answer.
  confirmed->store(true);
  event = app->request_close("main");
  EXPECT_FALSE(event.close_prevented());
}

TEST_F(ShellEventsTest, TheQuitItemTakesTheCloseRoadOfMain) {
  open_vault(*controller, false, notebook({make_note("n1", "Old")}));
  controller->state().lock()->closing = true;  // the running flow makes this request a no-op
  fw::RunEvent quit{fw::RunEventKind::ExitRequested};
  handle_run_event(app, quit);
  EXPECT_TRUE(quit.exit_prevented);
  EXPECT_TRUE(app->window("main"));  // the close flow decides
  confirmed->store(true);
  // A fresh event is needed because the first one already carries exit_prevented as true.
  fw::RunEvent again{fw::RunEventKind::ExitRequested};
  handle_run_event(app, again);
  EXPECT_FALSE(app->window("main"));
}

TEST_F(ShellEventsTest, OtherWindowsCloseAndSensitiveEndsUnverified) {
  // The count is taken as a baseline because the window may have been asked for focus earlier;
  // only the increase by one matters.
  const int focus_before = app->window("main")->focus_requests;
  EXPECT_FALSE(app->request_close("settings").close_prevented());
  EXPECT_FALSE(app->window("settings"));
  EXPECT_EQ(app->window("main")->focus_requests, focus_before + 1);  // settings destroyed: main takes focus

  app->send_focus("sensitive", false);
  EXPECT_TRUE(finished.empty());  // a phrase shown for saving stays
  hide_on_blur = true;
  app->send_focus("sensitive", false);
  EXPECT_EQ(finished, std::vector<bool>{false});
  EXPECT_FALSE(app->request_close("sensitive").close_prevented());
  // Closing must add at least one entry to the one from the blur. The exact number is left open,
  // but no entry may claim that the phrase was verified.
  EXPECT_GE(finished.size(), 2u);
  for (bool verified : finished) EXPECT_FALSE(verified);
}

TEST_F(ShellEventsTest, MainFocusStartsTheFocusTask) {
  // The future is fetched before the event is sent, and get() then blocks until the hook's
  // coroutine has set the value. That makes the test independent of when the task gets to run.
  auto future = focus.get_future();
  app->send_focus("main", true);
  EXPECT_TRUE(future.get());
}

TEST_F(ShellEventsTest, DroppedVideosAreStagedAndAnnounced) {
  write_file(dir / "notes.txt", "hello");
  write_file(dir / "Clip.MP4", kMp4Head);
  // The text file comes first and the video has an upper-case extension, so this covers both the
  // filtering of other files and the case-insensitive match.
  app->send_drop("main", {(dir / "notes.txt").string(), (dir / "Clip.MP4").string()}, 12.5, 40);
  auto events = page->media_events();
  ASSERT_EQ(events.size(), 1u);
  const json::Value& sent = events[0];
  EXPECT_EQ(*sent.find("kind"), json::Value("dropped"));
  EXPECT_EQ(*sent.find("names"), json::Value(json::Array{json::Value("Clip.MP4")}));
  EXPECT_EQ(*sent.find("x"), json::Value(12.5));
  EXPECT_EQ(*sent.find("y"), json::Value(40.0));
  // The page is told just the file name and a token. The full path stays with the media state and
  // comes out when the token is redeemed.
  auto staged = controller->media().take_staged_media(*sent.find("token")->as_u64());
  ASSERT_TRUE(staged);
  EXPECT_EQ(*staged, std::vector<std::filesystem::path>{dir / "Clip.MP4"});

  // This same clip was accepted on main above, so here the window label is what makes the drop go
  // unannounced.
  app->send_drop("settings", {(dir / "Clip.MP4").string()}, 1, 1);
  app->send_drop("main", {dir.string()}, 1, 1);  // a folder is no attachment
  EXPECT_EQ(page->media_events().size(), 1u);
}

TEST_F(ShellEventsTest, ADroppedFileWithoutVideosIsStagedForThePage) {
  write_file(dir / "notes.txt", "hello");
  write_file(dir / "Beach.PNG", "\x89PNG");
  // With no video in the drop, the first file in the list is the one announced; notes.txt is not
  // mentioned to the page.
  app->send_drop("main", {(dir / "Beach.PNG").string(), (dir / "notes.txt").string()}, 12.5, 40);
  auto events = page->media_events();
  ASSERT_EQ(events.size(), 1u);
  const json::Value& sent = events[0];
  EXPECT_EQ(*sent.find("kind"), json::Value("dropped-file"));
  EXPECT_EQ(*sent.find("name"), json::Value("Beach.PNG"));
  EXPECT_EQ(*sent.find("mime"), json::Value("image/png"));
  // Four bytes: 0x89 and the three letters. The escape ends at P, which is not a hex digit.
  EXPECT_EQ(sent.find("size")->as_u64(), 4u);
  EXPECT_EQ(*sent.find("x"), json::Value(12.5));
  EXPECT_EQ(*sent.find("y"), json::Value(40.0));
  // The page takes the first file's bytes once with the token.
  const std::string token = std::to_string(*sent.find("token")->as_u64());
  // The JSON is glued together around the number, so token 5 would give {"token":5}.
  auto reply = app->invoke_and_wait("main", "media_take_file", R"({"token":)" + token + "}");
  auto* bytes = std::get_if<fw::BytesReply>(&reply);
  ASSERT_TRUE(bytes) << error_text(reply);
  EXPECT_EQ(bytes->bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  // The first take used the token up, so the same request now reports the attachment as gone.
  reply = app->invoke_and_wait("main", "media_take_file", R"({"token":)" + token + "}");
  EXPECT_EQ(error_text(reply), kAttachmentGone);
}

TEST_F(ShellEventsTest, ExitRunsTheShutdownSteps) {
  std::atomic<int> cancelled{0};
  // Replaces one hook on the live state. It refers to a local counter, which outlives the exit
  // handling below.
  app->state<DesktopState>()->dialog_hooks.cancel_all_dialogs = [&cancelled] { ++cancelled; };
  fw::RunEvent exit_event{fw::RunEventKind::Exit};
  handle_run_event(app, exit_event);
  EXPECT_EQ(cancelled.load(), 1);
  // Shutdown ends a sensitive display as unverified, exactly once.
  EXPECT_EQ(finished, std::vector<bool>{false});
  EXPECT_EQ(dialogs->settings_closed.load(), 1);  // shutdown_controller
  EXPECT_GE(clipboard->cleared.load(), 1);
  // The state is dropped from the app as part of exit, so later lookups get null.
  EXPECT_EQ(app->state<DesktopState>(), nullptr);
}

TEST_F(ShellEventsTest, OpenLinkHandsTheCheckedUrlToTheOpener) {
  auto reply = app->invoke_and_wait("main", "editor_open_link", R"({"url":"https://exa\tmple.org/a b"})");
  EXPECT_TRUE(std::holds_alternative<fw::JsonReply>(reply)) << error_text(reply);
  EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"https://example.org/a%20b"});
  // This URL is well formed and is refused for its scheme, while the next one fails earlier
  // because it does not parse.
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "editor_open_link", R"({"url":"file:///etc/passwd"})")),
            "Blocked unsupported URL scheme.");
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "editor_open_link", R"({"url":"not a url"})")),
            "Invalid URL.");
  // The mailto link passes the URL check, so the error that comes back is the opener's own text
  // behind a fixed prefix.
  app->fail_open_url("no handler");
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "editor_open_link", R"({"url":"mailto:a@b.c"})")),
            "Could not open link: no handler");
}

TEST_F(ShellEventsTest, EditorReadySendsTheLastStatusAgain) {
  // No status has been set yet, so there is nothing to repeat and the page receives none.
  app->invoke_and_wait("main", "editor_ready", "{}");
  EXPECT_TRUE(page->statuses().empty());
  controller->set_status("Saved locally");
  app->invoke_and_wait("main", "editor_ready", "{}");
  // One entry comes from set_status itself and the second from editor_ready repeating it.
  EXPECT_EQ(page->statuses(), (std::vector<std::string>{"Saved locally", "Saved locally"}));
}

TEST_F(ShellEventsTest, MediaSetPlayingIgnoresIdsThatDoNotParse) {
  const std::string id(32, 'a');
  auto parsed = parse_media_id(id);
  ASSERT_TRUE(parsed);
  app->invoke_and_wait("main", "media_set_playing", R"({"id":")" + id + R"(","playing":true})");
  EXPECT_TRUE(controller->media().is_media_playing(*parsed));
  // An id that does not parse gets an ordinary JSON reply and not an error, so the page need not
  // handle a failure here.
  auto reply = app->invoke_and_wait("main", "media_set_playing", R"({"id":"xyz","playing":true})");
  EXPECT_TRUE(std::holds_alternative<fw::JsonReply>(reply));
  app->invoke_and_wait("main", "media_set_playing", R"({"id":")" + id + R"(","playing":false})");
  EXPECT_FALSE(controller->media().is_media_playing(*parsed));
}

TEST_F(ShellEventsTest, ClipboardPasteStagesOnlyVideos) {
  // An empty clipboard is answered with JSON null, not with an error.
  EXPECT_EQ(std::get<fw::JsonReply>(app->invoke_and_wait("main", "media_stage_clipboard", "{}")).json,
            "null");
  write_file(dir / "a.pdf", "%PDF");
  write_file(dir / "b.docx", "x");
  write_file(dir / "clip.webm", "\x1A\x45\xDF\xA3");
  // The video sits between two other files, so picking by position would stage the wrong one.
  clipboard->files = {dir / "a.pdf", dir / "clip.webm", dir / "b.docx"};
  auto reply = std::get<fw::JsonReply>(app->invoke_and_wait("main", "media_stage_clipboard", "{}"));
  auto value = json::parse_value(reply.json);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value->find("names"), json::Value(json::Array{json::Value("clip.webm")}));
  auto staged = controller->media().take_staged_media(*value->find("token")->as_u64());
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->size(), 1u);
}

TEST_F(ShellEventsTest, ClipboardPictureComesBackAsPngBytes) {
  // Eight signature bytes and four more. The "only the signature" case cuts this to the first
  // eight and is refused, so a bare signature does not count as a picture.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  std::vector<std::uint8_t> large = png;
  // 100 bytes over the limit, yet the reply is cut to kAttachmentLimit + 1. That one extra byte is
  // enough to show that the picture is too large.
  large.resize(kAttachmentLimit + 100, 0x55);
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> image;
    bool with_file;
    std::optional<std::size_t> reply_size;  // bytes back, or the JSON null
  };
  const Case cases[] = {
      {"a PNG", png, false, png.size()},
      {"not a PNG", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, false, std::nullopt},
      {"only the signature", std::vector<std::uint8_t>(png.begin(), png.begin() + 8), false, std::nullopt},
      {"no picture", std::nullopt, false, std::nullopt},
      {"copied files win", png, true, std::nullopt},
      {"larger than an attachment may be", large, false, kAttachmentLimit + 1},
  };
  write_file(dir / "a.pdf", "%PDF");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clipboard double is shared by all cases, so both the picture and the files are cleared
    // before each one is set up.
    clipboard->image.reset();
    if (c.image) clipboard->image = platform::ClipboardImage{*c.image};
    clipboard->files.clear();
    if (c.with_file) clipboard->files = {dir / "a.pdf"};
    auto reply = app->invoke_and_wait("main", "media_stage_clipboard", "{}");
    if (c.reply_size) {
      auto* bytes = std::get_if<fw::BytesReply>(&reply);
      ASSERT_TRUE(bytes) << error_text(reply);
      ASSERT_EQ(bytes->bytes.size(), *c.reply_size);
      // Compares the first 12 bytes, which holds for the large case too because its padding comes
      // after them.
      EXPECT_TRUE(std::equal(png.begin(), png.end(), bytes->bytes.begin()));
    } else {
      auto* json = std::get_if<fw::JsonReply>(&reply);
      ASSERT_TRUE(json) << error_text(reply);
      EXPECT_EQ(json->json, "null");
    }
  }
}

TEST_F(ShellEventsTest, TakeFileChecksTheSizeBeforeReading) {
  struct Case {
    // The ull suffix is needed further down: 4 << 30 is 4294967296, which does not fit in 32 bits.
    const char* name;
    std::uint64_t size;
    bool taken;
  };
  const Case cases[] = {
      {"at the limit", kAttachmentLimit, true},
      {"one byte over", kAttachmentLimit + 1, false},
      {"sparse 4 GiB video", 4ull << 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "file.mp4";
    write_sparse(path, c.size, kMp4Head);
    // Staging accepts the path whatever its size; the limit is applied when the file is taken.
    const auto token = controller->media().stage_media_files({path});
    auto reply =
        app->invoke_and_wait("main", "media_take_file", R"({"token":)" + std::to_string(token) + "}");
    if (c.taken) {
      auto* bytes = std::get_if<fw::BytesReply>(&reply);
      ASSERT_TRUE(bytes) << error_text(reply);
      EXPECT_EQ(bytes->bytes.size(), c.size);
    } else {
      EXPECT_EQ(error_text(reply), kAttachmentTooLarge);
    }
    // The token is used up either way.
    EXPECT_EQ(error_text(app->invoke_and_wait("main", "media_take_file",
                                              R"({"token":)" + std::to_string(token) + "}")),
              kAttachmentGone);
    std::filesystem::remove(path);
  }
}

TEST_F(ShellEventsTest, TakeFileStopsReadingAFileThatGrows) {
  // A character device reports no size and never ends: like a file that grew
  // after its size was checked. The read stops one byte past the limit.
  const auto token = controller->media().stage_media_files({"/dev/zero"});
  // Called directly and not through the command, so the error value itself can be checked.
  EXPECT_EQ(take_staged_file(controller->media(), token).error(), kAttachmentTooLarge);
  // No staging handed out this token, and it gives the same error as one already used.
  EXPECT_EQ(take_staged_file(controller->media(), 12345).error(), kAttachmentGone);
  // Staging does not look at the file, so a missing path still gets a token and fails only when
  // taken. The check compares the start of the message, as details may follow it.
  const auto missing = controller->media().stage_media_files({dir / "missing.pdf"});
  EXPECT_TRUE(
      take_staged_file(controller->media(), missing).error().starts_with(kCouldNotReadAttachmentFile));
}

TEST_F(ShellEventsTest, PickedAttachmentsAreStagedByKindAndSize) {
  write_sparse(dir / "doc.pdf", kAttachmentLimit);
  write_sparse(dir / "big.pdf", kAttachmentLimit + 1);
  write_sparse(dir / "huge.mp4", 4ull << 30, kMp4Head);
  write_file(dir / "PHOTO.JPG", "x");
  write_file(dir / "README", "x");
  auto& media = controller->media();

  // A size equal to the limit is still accepted; one byte more is refused below.
  auto pdf = stage_picked_attachment(media, dir / "doc.pdf");
  ASSERT_TRUE(pdf);
  auto file = std::get<MediaPickFile>(*pdf);
  EXPECT_EQ(file.name, "doc.pdf");
  EXPECT_EQ(file.mime, "application/pdf");
  EXPECT_TRUE(media.take_staged_media(file.token));

  EXPECT_EQ(stage_picked_attachment(media, dir / "big.pdf").error(), kAttachmentTooLarge);
  // The attachment limit does not apply to videos: this one is 4 GiB and is staged with its size
  // reported.
  auto video = stage_picked_attachment(media, dir / "huge.mp4");
  ASSERT_TRUE(video);
  EXPECT_EQ(std::get<MediaPickVideo>(*video).size, 4ull << 30);
  // The file holds just an x, so the type comes from the extension, regardless of case. A name
  // without an extension falls back to application/octet-stream.
  EXPECT_EQ(std::get<MediaPickFile>(*stage_picked_attachment(media, dir / "PHOTO.JPG")).mime, "image/jpeg");
  EXPECT_EQ(std::get<MediaPickFile>(*stage_picked_attachment(media, dir / "README")).mime,
            "application/octet-stream");
  // Unlike stage_media_files, this function looks at the file at once and reports a missing one
  // without handing out a token.
  EXPECT_TRUE(stage_picked_attachment(media, dir / "gone.pdf").error().starts_with(kCouldNotReadFile));
}

TEST(MediaStaging, TokensAndJobsShareOneCounter) {
  MediaState media;
  // Stagings and ingest jobs draw from one sequence: staging gets 1, the job gets 2 and the next
  // staging gets 3. A token therefore cannot be mistaken for a job id.
  EXPECT_EQ(media.stage_media_files({"a"}), 1u);
  const auto [job, flag] = media.register_ingest_job();
  EXPECT_EQ(job, 2u);
  const auto second = media.stage_media_files({"b"});
  EXPECT_EQ(second, 3u);
  EXPECT_FALSE(media.take_staged_media(1));  // dropped by the later staging
  EXPECT_EQ(*media.take_staged_media(second), std::vector<std::filesystem::path>{"b"});
  // Taking removes the entry, so a second take of the same token finds nothing.
  EXPECT_FALSE(media.take_staged_media(second));
  // Cancelling sets the flag of the job already registered. A job registered afterwards starts
  // with its own cleared flag and is not affected.
  media.cancel_media_ingests();
  EXPECT_TRUE(flag->load());
  const auto [later, later_flag] = media.register_ingest_job();
  EXPECT_FALSE(later_flag->load());
  media.unregister_ingest_job(later);
  // An id that was never registered is ignored.
  media.unregister_ingest_job(999);
}

TEST(MediaStaging, VideoDetectionByExtensionAndFirstBytes) {
  // There is no fixture folder here, so the process id keeps test processes running at the same
  // time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("tarnix-video-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> mime;
  };
  const std::string box = std::string("\0\0\0\x18", 4);
  // Extension and first bytes must agree. "short.mp4" has 4 + 3 = 7 bytes, one too few for a whole
  // box type, and "boxed.webm" has MP4 bytes under a WebM name. The name ".mp4" is all stem to
  // std::filesystem, so it has no extension.
  const Case cases[] = {
      {"Clip.MP4", box + "ftypisom", "video/mp4"},
      {"clip.mov", box + "moov", "video/quicktime"},
      {"clip.m4v", box + "mdat", "video/mp4"},
      {"short.mp4", box + "fty", std::nullopt},
      {"clip.webm", "\x1A\x45\xDF\xA3", "video/webm"},
      {"boxed.webm", box + "ftyp", std::nullopt},
      {".mp4", box + "ftyp", std::nullopt},
      {"noext", box + "ftyp", std::nullopt},
      {"clip.avi", box + "ftyp", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    EXPECT_EQ(video_mime_for_path(dir / c.name), c.mime) << c.name;
  }
  EXPECT_EQ(video_mime_for_path(dir / "missing.mp4"), std::nullopt);
  // A folder with a video extension must not be taken for a video.
  std::filesystem::create_directories(dir / "folder.mp4");
  EXPECT_EQ(video_mime_for_path(dir / "folder.mp4"), std::nullopt);
  // The root path has no file name and is left out. The byte 0xFF is not valid UTF-8, so it
  // becomes the replacement character, written here as its three bytes.
  EXPECT_EQ(collect_file_names({dir / "a.mp4", "/", std::filesystem::path("x/\xff.mp4")}),
            (std::vector<std::string>{"a.mp4", "\xEF\xBF\xBD.mp4"}));
  std::filesystem::remove_all(dir);
}

// ---- The video-preview preference -------------------------------------------

class FailingWriter final : public platform::AtomicWriter {
 public:
  // Fails without touching the disk, so the caller's error path runs the same way every time.
  platform::PlatformStatus write_file_atomically(const std::filesystem::path&, std::span<const std::uint8_t>,
                                                 bool) override {
    return std::unexpected(platform::PlatformError::message("disk full"));
  }
};

class PreferenceTest : public ControllerTest {};

// Applies the preference twice on one bridge, first with a working writer and then with a failing
// one. The page must hear the current setting both times, since a failed save does not undo the
// choice for the running session.
TEST_F(PreferenceTest, VideoPreviewPreferenceIsSavedAndSentEvenWhenSavingFails) {
  fw::AppBuilder builder;
  builder.setup = [](const fw::AppHandle& handle) -> std::expected<void, fw::Error> {
    fw::WindowConfig config;
    config.label = "main";
    return handle->create_window(config);
  };
  auto app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
  ASSERT_TRUE(app->start());
  app->invoke_and_wait("main", "plugin:event|listen", R"({"event":"tarnix://status","handler":1})");
  app->invoke_and_wait("main", "plugin:event|listen", R"({"event":"tarnix://media","handler":2})");
  auto bridge = std::make_shared<EditorBridge>(app, std::make_shared<RpcReplyTable>(), clock);
  auto menu = build_app_menu(*app, false, MenuState{}, true);
  ASSERT_TRUE(menu);
  bridge->install_app_menu(false, std::move(*menu));
  auto controller = make_controller();

  platform::SystemAtomicWriter writer;
  apply_video_preview_preference(*controller, *bridge, writer);
  // Loading from the fixture's folder shows that the first call really wrote the preferences file.
  EXPECT_TRUE(load_desktop_prefs(dir));
  FailingWriter failing;
  apply_video_preview_preference(*controller, *bridge, failing);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : app->events("main")) got.emplace_back(e.event, e.payload);
  // The successful call sends one media event. The failing call sends a status and then the media
  // event, which makes three in this order.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(std::string("tarnix://media"),
                                   std::string(R"({"kind":"prefs","showVideoPreviews":true})")));
  EXPECT_EQ(got[1].first, "tarnix://status");
  // The payload is a JSON string, so it starts with a quotation mark. The reason for the failure
  // follows the prefix.
  EXPECT_TRUE(got[1].second.starts_with(R"("Could not save the preference: )")) << got[1].second;
  EXPECT_EQ(got[2], got[0]);
}

}  // namespace
}  // namespace tarnix::desktop::testing

namespace tarnix::desktop::testing {
namespace {

// A self-test run's own data folder goes at exit, also when the run ended
// before its report; a normal run names none and keeps its data.
TEST_F(ShellEventsTest, ExitRemovesTheSelfTestsDataFolder) {
  const std::filesystem::path folder = dir / "Notebook-test-run";
  std::filesystem::create_directories(folder / "Tarnixleaf Data");
  // The temporary stream closes at the end of this statement, so the file is complete before exit
  // removes the folder.
  std::ofstream(folder / "Tarnixleaf Data" / "notebook.tarnixvault") << "vault";
  app->state<DesktopState>()->self_test_folder = folder;
  fw::RunEvent exit_event{fw::RunEventKind::Exit};
  handle_run_event(app, exit_event);
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Removal stops at the named folder; its parent stays.
  EXPECT_TRUE(std::filesystem::exists(dir));
}

TEST_F(ShellEventsTest, ExitEndsOwnerPromptsBeforeTheControllerShutsDown) {
  std::vector<int> settings_closed_then;
  app->state<DesktopState>()->cancel_owner_prompts = [&] {
    // Notes how often the settings dialog had been closed when the prompts were ended. A single 0
    // shows that the hook ran once and before the controller's shutdown.
    settings_closed_then.push_back(dialogs->settings_closed.load());
  };
  fw::RunEvent exit_event{fw::RunEventKind::Exit};
  handle_run_event(app, exit_event);
  EXPECT_EQ(settings_closed_then, std::vector<int>{0});
  EXPECT_EQ(dialogs->settings_closed.load(), 1);
}

// The menu's tasks outlive the handler's copy of the hooks: they capture nothing.
std::promise<std::string>* g_menu_task_started = nullptr;

// A plain function, so it has no captures that could dangle; it reaches the running test's promise
// through the global pointer.
boost::asio::awaitable<void> record_import(std::shared_ptr<Controller>) {
  g_menu_task_started->set_value("import");
  co_return;
}
boost::asio::awaitable<void> record_restore(std::shared_ptr<Controller>) {
  g_menu_task_started->set_value("restore");
  co_return;
}

TEST_F(ShellEventsTest, VaultMenuItemsStartTheirTasks) {
  auto state = app->state<DesktopState>();
  // Each hook reports a different word, so a menu id wired to the wrong task would be noticed.
  state->flow_hooks.import_vault_from_file = record_import;
  state->flow_hooks.restore_previous_vault = record_restore;
  MenuEventContext context{controller, nullptr, nullptr};
  for (std::string_view id : {"import_vault", "restore_previous"}) {
    // A promise can be set once, so each menu item gets its own, and the pointer is set before the
    // event that may start the task.
    std::promise<std::string> started;
    g_menu_task_started = &started;
    on_menu_event(context, app, id);
    // Waiting here keeps the local promise alive until the task has set its value.
    EXPECT_EQ(started.get_future().get(), id == "import_vault" ? "import" : "restore");
  }
  // The last promise went out of scope with the loop, so the pointer must not keep its address.
  g_menu_task_started = nullptr;
}

}  // namespace
}  // namespace tarnix::desktop::testing
