// The media side of the desktop program against a real controller, a real
// media store in a temporary data folder, the in-memory framework (whose file
// dialogs answer from a queue) and an in-memory bucket behind the real client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <span>
#include <thread>

#include "../controller/sync_fixture.hpp"
#include "core/json/base64.hpp"
#include "core/json/reader.hpp"
#include "core/media/picture_copy.hpp"
#include "core/media/video_range.hpp"
#include "core/util/crypto.hpp"
#include "core/vault/vault.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/controller/media_recording.hpp"
#include "desktop/controller/media_uploads.hpp"
#include "desktop/controller/media_vault.hpp"
#include "desktop/program/held_picture_command.hpp"
#include "desktop/program/media_commands.hpp"
#include "desktop/program/media_handler.hpp"
#include "desktop/program/picked_picture_copy.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/command_table.hpp"
#include "desktop/shell/shell_commands.hpp"
#include "framework/fake/fake_app.hpp"
#include "tests/support/jpeg_writer.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace fw = tarnix::framework;

// The generator is seeded afresh in each call and its sequence is fixed by the C++ standard, so
// the same size and seed give the same bytes on every run. Two sizes with one seed share a prefix,
// so callers that need different content pass different seeds.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

// A file with a WebM signature, so it counts as a video.
std::string webm_bytes(std::size_t size, unsigned seed) {
  // The four signature bytes overwrite the start, so the result keeps the asked size. That holds
  // from size 4 up: a size of 2 would come out as 4 bytes, since replace cuts the removed length
  // to what is there.
  std::string bytes = random_bytes(size, seed);
  bytes.replace(0, 4, "\x1A\x45\xDF\xA3", 4);
  return bytes;
}

// Replaces an existing file, which the test that changes a picked file relies on. The folder must
// exist already, as a stream that fails to open reports nothing here.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so compare the result with content known
// not to be empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A camera that hands over the blocks it was given when it is asked to keep
// a started recording.
class RecorderDouble final : public platform::VideoRecorder {
 public:
  // One opened camera. It keeps a reference to its recorder and reads the recorder's blocks only
  // when the recording is finished, so the recorder must outlive it; the fixture's shared pointer
  // sees to that.
  class Handle final : public platform::RecordingHandle {
   public:
    Handle(RecorderDouble& owner, platform::RecordingCallbacks callbacks)
        : owner_(owner), callbacks(std::move(callbacks)) {}
    void start_recording() override { started = true; }
    // Everything is reported on the calling thread before this returns: the blocks in order, then
    // on_complete with no message for success. A recording that was never started ends like a
    // discarded one, with a message and no data, even when it was to be kept.
    void finish_recording(bool keep) override {
      if (keep && started) {
        for (const auto& block : owner_.blocks) callbacks.on_data(block);
        callbacks.on_complete(std::nullopt);
      } else {
        callbacks.on_complete(std::string("Recording canceled."));
      }
    }
    RecorderDouble& owner_;
    platform::RecordingCallbacks callbacks;
    bool started = false;
  };

  bool check_can_record_video() override { return true; }
  std::expected<std::shared_ptr<platform::RecordingHandle>, platform::PlatformError> open_video_recording(
      platform::RecordingCallbacks callbacks) override {
    // The handle is shared with the test, which can then call the callbacks itself, as if the
    // camera had delivered a frame or a block. Each opening replaces the previous handle.
    last = std::make_shared<Handle>(*this, std::move(callbacks));
    return last;
  }
  // Read at the end of a recording, so a test may fill it at any time before it stops the
  // recording it wants kept.
  std::vector<std::vector<std::uint8_t>> blocks;
  std::shared_ptr<Handle> last;
};

// Runs the commands' own bodies against fakes the fixture holds on to, so a test can set up a
// fake, run a command and then look at what reached it. The fakes are created by their member
// initialisers, which run before the constructor body, so the body can already hand them to the
// controller although they are declared further down.
class MediaCommandsTest : public ControllerTest {
 protected:
  MediaCommandsTest() {
    app = fw::fake::FakeApp::build(fw::AppBuilder{}, generate_app_context());
    EXPECT_TRUE(app->start());
    auto s = services();
    s.secret_store = secrets;
    s.s3_transport = bucket;
    s.recorder = recorder;
    // A pool apart from the shared one that services() brings. The tests that hold threads depend
    // on this: one blocks this pool to keep an import waiting, another blocks the shared pool and
    // expects the import to go on.
    s.media_blocking = media_pool;
    controller = new_controller(std::move(s), false);
    // The command bodies get this state and not the controller, so without this line they would
    // have no controller to work on.
    state->controller = controller;
    files = dir / "files";
    std::filesystem::create_directories(files);
  }

  TestVault open_main_vault() { return open_vault(*controller, false, notebook({make_note("a", "A")})); }

  // Needs an open vault, as both the settings and the secret are filed under that vault's id.
  // Tests call it late on purpose: until then the vault has no bucket, and the statuses and
  // uploads behave accordingly.
  void set_up_sync(const TestVault& vault) {
    controller->state().lock()->sync_settings = test_bucket_settings(vault.document.id);
    ASSERT_TRUE(secrets->store_secret(vault.document.id, "SECRET"));
  }

  // Passes the arguments through the reader for the named row of the command table, so a test
  // meets the same argument checks as a real call. The name and the body must belong together,
  // since nothing here compares them. The coroutine is run to its end before the answer is
  // returned.
  BodyResult call(boost::asio::awaitable<BodyResult> (*body)(CommandCall), std::string_view name,
                  std::string args_json = "{}") {
    auto parsed = json::parse_value(args_json);
    EXPECT_TRUE(parsed);
    auto read = read_command_args(*find_command(name), std::move(*parsed));
    EXPECT_TRUE(read) << read.error();
    return run(body(CommandCall{app, "main", state, std::move(*read), {}, {}}));
  }

  // Only for a result already checked to be a success. std::get throws when the body holds another
  // form than text, such as bytes or a deferred reply.
  static std::string text_of(const BodyResult& result) { return std::get<std::string>(result->body); }

  // Imports the files under one staged token; the command's answer.
  BodyResult ingest(std::vector<std::filesystem::path> paths) {
    // The paths never travel in the command's arguments. They are staged in the media state, and
    // the command receives only the number that stands for the list.
    const auto token = controller->media().stage_media_files(std::move(paths));
    return call(media_ingest_staged, "media_ingest_staged", R"({"token":)" + std::to_string(token) + "}");
  }

  // The ids of the items of an ingest answer.
  static std::vector<std::string> item_ids(const BodyResult& result) {
    // The ids come in the order of the answer. A staged file that was not imported has no item, so
    // an index here is not an index into the staged paths.
    std::vector<std::string> ids;
    auto value = json::parse_value(text_of(result));
    for (const auto& item : *value->if_array()) ids.emplace_back(*item.if_object()->at("id").if_string());
    return ids;
  }

  // Asks the handler directly, with the window label as the only sign of who is asking. The slot
  // holds no controller until a test puts one in, so do that before the first request for a video.
  fw::SchemeResponse serve(std::string label, std::string method, std::string path,
                           std::vector<fw::Header> headers = {}) {
    fw::SchemeRequest request;
    request.label = std::move(label);
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    return answer_media_request(*slot, request);
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  // The media commands' own pool, as the program has.
  std::shared_ptr<platform::BlockingPool> media_pool = std::make_shared<platform::BlockingPool>(2);
  std::shared_ptr<DesktopState> state = std::make_shared<DesktopState>();
  std::shared_ptr<Controller> controller;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<RecorderDouble> recorder = std::make_shared<RecorderDouble>();
  std::shared_ptr<testing_support::MemoryBucket> bucket = std::make_shared<testing_support::MemoryBucket>();
  // Only the app's own origin is preset, which the handler compares with a request's Origin
  // header. The controller is left for the test to fill in.
  std::shared_ptr<MediaHandlerSlot> slot = [this] {
    auto made = std::make_shared<MediaHandlerSlot>();
    *made->app_origin.lock() = "tarnixleaf://localhost";
    return made;
  }();
  std::filesystem::path files;
};

// The body as text, from whichever of its forms the response has.
std::string body_text(const fw::SchemeResponse& response) {
  // Joining both forms works for either kind of response, as an unused form adds nothing. A test
  // that cares which form was used has to look at response.body itself.
  std::string text(response.body.begin(), response.body.end());
  for (const auto& slice : response.secret_body) text.append(slice.bytes.begin(), slice.bytes.end());
  return text;
}

std::optional<std::string> header_of(const fw::SchemeResponse& response, std::string_view name) {
  return fw::find_header(response.headers, name);
}

TEST_F(MediaCommandsTest, TheStoreFollowsTheOpenVaultAndTheResetCutsEverythingLoose) {
  auto locked = open_media_store_for_vault(*controller);
  ASSERT_FALSE(locked);
  EXPECT_EQ(media_error_message(locked.error()), "Unlock the vault to play videos.");

  auto vault = open_main_vault();
  auto first = open_media_store_for_vault(*controller);
  auto second = open_media_store_for_vault(*controller);
  ASSERT_TRUE(first && second);
  // The same pointer shows that a second bind to an unchanged vault hands out the store already
  // open instead of opening it again.
  EXPECT_EQ(first->get(), second->get());

  const MediaId id = new_media_id();
  MediaState& media = controller->media();
  // Set before the reset because this mark is the one thing here that must outlast it; the chunks,
  // the bucket presence and the store must not.
  media.set_media_playing(id, true);
  media.chunks().lock()->insert({id, 0}, std::make_shared<const SecureBytes>(SecureBytes(4)));
  media.remote_presence().lock()->insert_or_assign(id, RemotePresence{true, {}});
  auto [job, flag] = media.register_ingest_job();
  media.stage_media_files({files / "x.webm"});

  // The same id with another key opens the store anew and forgets the headers, not the chunks.
  media.headers().lock()->insert_or_assign(id, std::make_shared<const MediaHeader>());
  // Only the key changes and the vault id stays the same, so this shows that the bind compares the
  // key too. A store kept by id alone would go on working with the old key.
  controller->state().lock()->vault_key = VaultKey::generate();
  auto other = open_media_store_for_vault(*controller);
  ASSERT_TRUE(other);
  EXPECT_NE(other->get(), first->get());
  EXPECT_TRUE(media.headers().lock()->empty());
  EXPECT_EQ(media.chunks().lock()->size(), 1u);

  media.reset_media_state();
  EXPECT_TRUE(media.closed().load());
  EXPECT_FALSE(*media.store().lock());
  EXPECT_EQ(media.chunks().lock()->size(), 0u);
  EXPECT_TRUE(media.remote_presence().lock()->empty());
  // The reset cancels a running import by raising the flag it shares with the job. The import has
  // to look at the flag itself, so a job that holds on to its flag still sees the cancellation
  // after the reset.
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(media.is_media_playing(id));
  media.unregister_ingest_job(job);
  // The closed flag is lowered by the next successful bind and not by the reset, so between the
  // two the media state stays closed.
  ASSERT_TRUE(open_media_store_for_vault(*controller));
  EXPECT_FALSE(media.closed().load());
}

TEST_F(MediaCommandsTest, TheBucketClientNeedsSettingsOfThisVaultAndASecretAndKeepsOneAgent) {
  auto vault = open_main_vault();
  // At this point both the bucket settings and the secret are missing, so the client is refused.
  EXPECT_FALSE(open_media_remote(*controller, vault.document.id));
  set_up_sync(vault);
  auto client = open_media_remote(*controller, vault.document.id);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->transport_handle(), bucket);
  // The second vault has a secret but the settings still name the first one. The refusal therefore
  // comes from the settings' vault id and not from a missing secret.
  const auto another = new_vault_id();
  ASSERT_TRUE(secrets->store_secret(another, "SECRET"));
  EXPECT_FALSE(open_media_remote(*controller, another));

  // Without the test transport, the agent of the vault is made once until the reset.
  auto s = services();
  // No s3_transport is set on these services, so this controller has to make an agent of its own,
  // and the settings copied below give it the same bucket as the first.
  s.secret_store = secrets;
  auto plain = new_controller(std::move(s), false);
  plain->state().lock()->sync_settings = controller->state().lock()->sync_settings;
  auto a = open_media_remote(*plain, vault.document.id);
  auto b = open_media_remote(*plain, vault.document.id);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->transport_handle(), b->transport_handle());
  plain->media().reset_media_state();
  auto c = open_media_remote(*plain, vault.document.id);
  ASSERT_TRUE(c);
  // The client in a still holds its agent here, so the new agent cannot have been given the same
  // address and the comparison is meaningful.
  EXPECT_NE(c->transport_handle(), a->transport_handle());
}

TEST_F(MediaCommandsTest, ImportsStagedVideosAndServesTheirRangesToTheMainWindowOnly) {
  auto vault = open_main_vault();
  const std::string first = webm_bytes(300'000, 1);
  const std::string second = webm_bytes(5'000, 2);
  write_file(files / "one.webm", first);
  // Put between the two videos to show that a file of another kind is left out without ending the
  // import: three paths go in and two items come out.
  write_file(files / "notes.pdf", "%PDF-1.4");
  write_file(files / "two.webm", second);
  auto imported = ingest({files / "one.webm", files / "notes.pdf", files / "two.webm"});
  ASSERT_TRUE(imported) << imported.error();
  const auto ids = item_ids(imported);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(text_of(imported).find(R"("name":"one.webm","mime":"video/webm","size":300000)"),
            std::string::npos);

  // The first progress call of each file reports (virtual time stands still,
  // so no later call does); the token is a JSON text.
  std::vector<std::string> ingest_events;
  for (const auto& event : ui->media_events()) {
    const auto& object = *event.if_object();
    if (*object.at("kind").if_string() == "ingest") ingest_events.push_back(*object.at("token").if_string());
  }
  // Two events for three staged files: each video reports once and the PDF not at all.
  EXPECT_EQ(ingest_events.size(), 2u);

  // The token is spent.
  auto again = call(media_ingest_staged, "media_ingest_staged", R"({"token":1})");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The video is no longer available.");

  *slot->controller.lock() = controller;
  // Both ends of a byte range are included, so 100-199 is 100 bytes, the same as substr(100, 100).
  // The total in content-range is the size of the whole video.
  auto part =
      serve("main", "GET", "/" + ids[0], {{"Range", "bytes=100-199"}, {"Origin", "tarnixleaf://localhost"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(body_text(part), first.substr(100, 100));
  EXPECT_TRUE(part.body.empty()) << "plaintext only in buffers that wipe themselves";
  EXPECT_EQ(header_of(part, "content-range"), "bytes 100-199/300000");
  EXPECT_EQ(header_of(part, "content-type"), "video/webm");
  EXPECT_EQ(header_of(part, "access-control-allow-origin"), "tarnixleaf://localhost");

  // The braces run the requests in order, before the loop looks at any answer. Another window gets
  // 403. A foreign origin is served, but without the header that lets a page read the answer.
  // Offset 9000 lies past the 5000 bytes, so 416. A well-formed id that is not stored gives 404,
  // and another method 405. A request without a Range is answered with 206 as well.
  const std::vector<std::pair<fw::SchemeResponse, int>> cases = {
      {serve("settings", "GET", "/" + ids[1]), 403},
      {serve("main", "GET", "/" + ids[1], {{"Origin", "http://127.0.0.1:1"}}), 206},
      {serve("main", "GET", "/" + ids[1], {{"Range", "bytes=9000-"}}), 416},
      {serve("main", "GET", "/" + std::string(32, '0')), 404},
      {serve("main", "POST", "/" + ids[1]), 405},
  };
  for (const auto& [response, status] : cases) {
    EXPECT_EQ(response.status, status);
    // None of these requests carries the app's own origin, so not one of the answers may name an
    // allowed origin, whatever its status.
    EXPECT_FALSE(header_of(response, "access-control-allow-origin"));
  }
  auto whole = serve("main", "GET", "/" + ids[1]);
  EXPECT_EQ(body_text(whole), second);

  // After a lock the answer is 403 and not 404: the handler refuses before it says whether the
  // video exists.
  lock_vault_state(*controller);
  controller->media().reset_media_state();
  EXPECT_EQ(serve("main", "GET", "/" + ids[1]).status, 403);
}

TEST_F(MediaCommandsTest, AnEscapeWhileTheImportWaitsForAPoolThreadStillCancelsIt) {
  open_main_vault();
  write_file(files / "clip.webm", webm_bytes(100'000, 3));
  // Staged by hand and not through ingest(), which would run the import to its end and leave no
  // moment in which to cancel it.
  const auto token = controller->media().stage_media_files({files / "clip.webm"});

  // Both media pool threads are held, so the import waits after taking the list.
  std::promise<void> release;
  // Each pool job copies the shared future. Should an assertion leave the test early, the promise
  // is destroyed, which makes the future ready too, so the pool threads are let go and do not
  // hang.
  auto released = release.get_future().share();
  for (int i = 0; i < 2; ++i) media_pool->post([released] { released.wait(); });
  auto parsed = json::parse_value(R"({"token":)" + std::to_string(token) + "}");
  auto read = read_command_args(*find_command("media_ingest_staged"), std::move(*parsed));
  ASSERT_TRUE(read);
  auto answer = std::make_shared<std::promise<BodyResult>>();
  // The import and the promise are parameters of the lambda and not captures. The closure is a
  // temporary that is gone after this statement, while the coroutine may still be running;
  // parameters live in the coroutine's own frame.
  runtime->spawn([](auto body, auto answer) -> boost::asio::awaitable<void> {
    answer->set_value(co_await std::move(body));
  }(media_ingest_staged(CommandCall{app, "main", state, std::move(*read), {}, {}}), answer));
  // The job is counted before the import gets a pool thread. Waiting for the count makes sure the
  // cancellation below meets a registered job; sent earlier, it would find nothing to cancel.
  ASSERT_TRUE(eventually([&] { return controller->media().ingest_job_count() == 1; }));
  controller->media().cancel_media_ingests();
  // Released only after the cancellation, so the import's first look at its flag from a pool
  // thread already finds it raised.
  release.set_value();
  auto result = answer->get_future().get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Video import canceled.");
  // A cancelled import takes its own job off the list, just as a finished one must, or later
  // cancellations would go on finding it.
  EXPECT_EQ(controller->media().ingest_job_count(), 0u);
}

TEST_F(MediaCommandsTest, AnImportDoesNotWaitForJobsHoldingTheSharedPool) {
  // A sync run against a slow bucket, or a save, can hold every thread of
  // the shared pool for many seconds; a small video is imported meanwhile.
  open_main_vault();
  write_file(files / "clip.webm", webm_bytes(257'000, 4));
  // Shared by pointer because the pool jobs may run on after a failed assertion has ended the test
  // body. The promise must stay declared before the future, which is initialised from it.
  struct Held {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    std::atomic<bool> outwaited{false};
  };
  auto held = std::make_shared<Held>();
  for (int i = 0; i < 2; ++i) {
    pool->post([held] {
      ++held->holding;
      // Let go on its own in the end, so the test fails instead of hanging.
      if (held->released.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        held->outwaited = true;
    });
  }
  // Until both jobs are really running, a thread of the shared pool could still be free and the
  // import could pass by using it.
  ASSERT_TRUE(eventually([&] { return held->holding.load() == 2; }));
  auto imported = ingest({files / "clip.webm"});
  // A job raises this flag before it gives its thread back. An import that needed the shared pool
  // could start only after that, so it would find the flag set here.
  const bool waited = held->outwaited.load();
  // Done before the assertions, so that a failed one does not leave the jobs waiting out their ten
  // seconds. Destroying the test's pointer would not free them, as the jobs share the promise.
  held->release.set_value();
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(item_ids(imported).size(), 1u);
  EXPECT_FALSE(waited) << "the import waited until the shared pool's jobs ended";
}

TEST_F(MediaCommandsTest, StatusesFollowTheStoreAndTheBucketWithTheAbsentAnswerTrustedFor20Seconds) {
  // A locked vault yields an empty list for a well-formed id and not an error.
  auto none = call(media_status, "media_status", R"({"ids":["00000000000000000000000000000000"]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(text_of(none), "[]");

  auto vault = open_main_vault();
  write_file(files / "clip.webm", webm_bytes(2'000, 4));
  auto imported = ingest({files / "clip.webm"});
  ASSERT_TRUE(imported) << imported.error();
  const std::string id = item_ids(imported)[0];
  const std::string elsewhere = media_id_hex(new_media_id());
  // The middle entry is no media id. It is left out of the answers below without an error, so the
  // page has to match statuses by id and not by position.
  const std::string ids = R"({"ids":[")" + id + R"(","not-an-id",")" + elsewhere + R"("]})";

  auto local = call(media_status, "media_status", ids);
  ASSERT_TRUE(local);
  EXPECT_EQ(text_of(local), R"([{"id":")" + id + R"(","state":"local"},{"id":")" + elsewhere +
                                R"(","state":"unavailable"}])");

  set_up_sync(vault);
  (void)bucket->take_log();
  auto waiting = call(media_status, "media_status", ids);
  EXPECT_EQ(text_of(waiting), R"([{"id":")" + id + R"(","state":"uploading","progress":0.0},{"id":")" +
                                  elsewhere + R"(","state":"waiting"}])");
  // Two valid ids but one request: the video in the store is answered from there, and only the
  // other one is asked for at the bucket.
  EXPECT_EQ(bucket->take_log().size(), 1u);
  // The absent answer is 19 seconds old here and still used. One more second makes it exactly 20,
  // and the bucket is asked again, so the limit itself no longer counts as fresh.
  clock->advance(std::chrono::seconds(19));
  (void)call(media_status, "media_status", ids);
  EXPECT_TRUE(bucket->take_log().empty());
  clock->advance(std::chrono::seconds(1));
  (void)call(media_status, "media_status", ids);
  EXPECT_EQ(bucket->take_log().size(), 1u);

  // One pass uploads the video; it is then local and uploaded, and after an
  // eviction it is remote without a request.
  upload_pending_media(*controller);
  auto uploaded = call(media_status, "media_status", R"({"ids":[")" + id + R"("]})");
  EXPECT_EQ(text_of(uploaded), R"([{"id":")" + id + R"(","state":"local"}])");
  auto evicted = evict_uploaded_media_now(*controller);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(*evicted, 1u);
  (void)bucket->take_log();
  // The finished upload already told the media state that the object is in the bucket, which is
  // why the remote state costs no request.
  auto remote = call(media_status, "media_status", R"({"ids":[")" + id + R"("]})");
  EXPECT_EQ(text_of(remote), R"([{"id":")" + id + R"(","state":"remote"}])");
  EXPECT_TRUE(bucket->take_log().empty());

  // Played from the bucket and exported as an equal file.
  app->queue_file_answer((files / "back.webm").string());
  // The local copy was evicted above, so the bytes of this export can come only from the bucket.
  auto exported = call(media_export, "media_export", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(read_file(files / "back.webm"), read_file(files / "clip.webm"));
}

TEST_F(MediaCommandsTest, ExportAnswersForEveryWayOut) {
  open_main_vault();
  write_file(files / "holiday.webm", webm_bytes(70'000, 5));
  auto imported = ingest({files / "holiday.webm"});
  ASSERT_TRUE(imported);
  const std::string id = item_ids(imported)[0];
  const std::string args = R"({"id":")" + id + R"("})";

  // The first id is one digit short. The second has the full 32 characters but ends in an
  // upper-case A, and ids are accepted in lower case only.
  for (const std::string& bad : {std::string(31, 'a'), std::string(31, 'a') + "A"}) {
    auto refused = call(media_export, "media_export", R"({"id":")" + bad + R"("})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid video.");
  }
  // Bad ids are refused before the user is asked for a target, so no dialog may have been shown so
  // far.
  EXPECT_TRUE(app->shown_file_dialogs().empty());

  app->queue_file_answer(std::nullopt);
  auto cancelled = call(media_export, "media_export", args);
  ASSERT_TRUE(cancelled);
  // Closing the dialog is a normal answer, false, and not an error; true means that a file was
  // written.
  EXPECT_EQ(text_of(cancelled), "false");
  EXPECT_EQ(app->shown_file_dialogs().back().default_name, "holiday.webm");

  // A folder at the target: the move fails and no decrypted copy stays behind.
  std::filesystem::create_directories(files / "taken.webm" / "inside");
  app->queue_file_answer((files / "taken.webm").string());
  auto blocked = call(media_export, "media_export", args);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Could not save the video: ")) << blocked.error();
  // The decrypted bytes go first to a file beside the target whose name replaces the extension:
  // taken.webm is written as taken.tarnix-export-partial and then moved. The move onto a folder
  // that is not empty fails, and the partial file must be removed then too.
  EXPECT_FALSE(std::filesystem::exists(files / "taken.tarnix-export-partial"));

  app->queue_file_answer((files / "out.webm").string());
  auto written = call(media_export, "media_export", args);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(text_of(written), "true");
  EXPECT_EQ(read_file(files / "out.webm"), read_file(files / "holiday.webm"));
}

TEST_F(MediaCommandsTest, AttachmentsSaveAsPlainFiles) {
  open_main_vault();
  // An empty answer queue answers the dialog with nothing (cancelled).
  auto save = [&](std::optional<std::string> answer, std::string name, std::string url) {
    if (answer) app->queue_file_answer(std::move(answer));
    // Built as JSON values and not as text, so the backslash and the line break in the arguments
    // below need no escaping.
    json::Object args;
    args.emplace("name", json::Value(std::move(name)));
    args.emplace("url", json::Value(std::move(url)));
    auto read = read_command_args(*find_command("editor_export_attachment"), json::Value(std::move(args)));
    return run(editor_export_attachment(CommandCall{app, "main", state, std::move(*read), {}, {}}));
  };
  // One call covers several rules. The suggested name is only what follows the last separator,
  // hello.txt. The scheme and the base64 marker are read in any letter case. White space inside
  // the data is skipped: aGVs gives hel and bG8= gives lo.
  auto written =
      save((files / "hello.txt").string(), "notes\\a/hello.txt", "DATA:TEXT/PLAIN;BASE64,aGVs\n bG8=");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(text_of(written), "true");
  EXPECT_EQ(app->shown_file_dialogs().back().default_name, "hello.txt");
  EXPECT_EQ(read_file(files / "hello.txt"), "hello");

  auto cancelled = save(std::nullopt, "", "data:text/plain;base64,aGVsbG8=");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(text_of(cancelled), "false");
  // An empty name still gives the dialog something to suggest.
  EXPECT_EQ(app->shown_file_dialogs().back().default_name, "attachment");

  // The first URL lacks the closing padding character and the second has no base64 marker. Both
  // are refused, with the same message.
  for (const std::string_view url : {"data:text/plain;base64,aGVsbG8", "data:text/plain,hello"}) {
    auto refused = save(std::nullopt, "x.txt", std::string(url));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not read attachment");
  }
  // The folder does not exist and is not created, so the write itself fails and its reason follows
  // the prefix.
  auto missing = save((files / "no" / "such" / "x.txt").string(), "x.txt", "data:text/plain;base64,aGVsbG8=");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not save attachment: ")) << missing.error();
}

TEST_F(MediaCommandsTest, PickingStagesOneFileUnderANewToken) {
  // The literal is split after the escape because f is a hex digit and would otherwise be read as
  // part of it. The length is given because the text begins with zero bytes: 4 bytes, then the 8
  // of ftypisom, make 12.
  write_file(files / "clip.mp4", std::string("\0\0\0\x18"
                                             "ftypisom",
                                             12));
  // The extension is right but the content is not a video, so the refusal below shows that the
  // file's bytes are looked at.
  write_file(files / "notes.mp4", "just some text");

  app->queue_file_answer(std::nullopt);
  auto cancelled = call(media_pick_video, "media_pick_video");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(text_of(cancelled), "null");
  // The named list keeps the entry alive that the reference on the next line points into.
  const auto dialogs = app->shown_file_dialogs();
  const auto& filter = dialogs.back().filters.at(0);
  EXPECT_EQ(filter.name, "Videos");
  EXPECT_EQ(filter.extensions, (std::vector<std::string>{"mp4", "m4v", "mov", "webm"}));

  app->queue_file_answer((files / "notes.mp4").string());
  auto refused = call(media_pick_video, "media_pick_video");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Choose an MP4, MOV, M4V, or WebM video.");

  app->queue_file_answer("file://" + (files / "clip.mp4").string());
  auto picked = call(media_pick_video, "media_pick_video");
  ASSERT_TRUE(picked) << picked.error();
  // Token 1, although this is the third pick: the cancelled one and the refused one used up no
  // number.
  EXPECT_EQ(text_of(picked), R"({"token":1,"names":["clip.mp4"]})");

  app->queue_file_answer(std::nullopt);
  auto none = call(media_pick_attachment, "media_pick_attachment");
  EXPECT_EQ(text_of(none), R"({"kind":"none"})");
  app->queue_file_answer("https://example.org/clip.mp4");
  auto remote = call(media_pick_attachment, "media_pick_attachment");
  ASSERT_FALSE(remote);
  EXPECT_TRUE(remote.error().starts_with("Could not resolve selected file path: ")) << remote.error();
  app->queue_file_answer((files / "clip.mp4").string());
  auto video = call(media_pick_attachment, "media_pick_attachment");
  // The number after the video's 1, so the cancelled and the failed attachment pick took none
  // either. The size is the 12 bytes written above.
  EXPECT_EQ(text_of(video), R"({"kind":"video","token":2,"name":"clip.mp4","size":12})");
}

// A JPEG of noise, which compresses as a camera's photo does.
std::string noisy_jpeg(int width, int height) {
  // Seeded anew in each call, so the same width and height give the same file. The lambda captures
  // the generator by reference, which makes the noise run on from row to row instead of repeating.
  std::minstd_rand noise(7);
  auto fill = [&](std::uint32_t, std::span<std::uint8_t> row) {
    for (auto& b : row) b = static_cast<std::uint8_t>(noise());
  };
  const auto bytes = testing_support::write_jpeg(width, height, fill);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(MediaCommandsTest, PickingALargePictureAnswersItsSmallCopyBesideTheToken) {
  const std::string large = noisy_jpeg(1200, 900);
  ASSERT_GE(large.size(), kPickedCopyMinBytes);
  // The first half is the intact picture and the rest zeros, so the file starts like a JPEG and
  // keeps its size, or one byte less when that is odd. Only the decoding can find it broken.
  std::string broken = large.substr(0, large.size() / 2) + std::string(large.size() / 2, '\0');
  write_file(files / "Harbour.jpg", large);
  write_file(files / "Small.jpg", noisy_jpeg(600, 400));
  write_file(files / "Broken.jpg", broken);
  write_file(files / "Harbour.pdf", large);
  // Small.jpg is below the size from which a copy is made, and Broken.jpg cannot be decoded.
  // Harbour.pdf holds the same good JPEG bytes as Harbour.jpg and still gets no copy, so the name
  // counts as well. None of these makes the pick fail.
  const struct {
    const char* name;
    bool copy;
  } cases[] = {{"Harbour.jpg", true}, {"Small.jpg", false}, {"Broken.jpg", false}, {"Harbour.pdf", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->queue_file_answer((files / c.name).string());
    auto picked = call(media_pick_attachment, "media_pick_attachment");
    ASSERT_TRUE(picked) << picked.error();
    auto value = json::parse_value(text_of(picked));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->find("kind")->as_string().value_or(""), "file");
    EXPECT_EQ(value->find("name")->as_string().value_or(""), c.name);
    const auto* copy = value->find("copy");
    // Without a copy the key is missing altogether; it is not there with a null value.
    ASSERT_EQ(copy != nullptr, c.copy);
    if (!copy) continue;
    const std::string url(copy->as_string().value_or(""));
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    auto bytes = json::decode_base64_strict(url.substr(prefix.size()));
    ASSERT_TRUE(bytes);
    // The expected bytes come from the same function the command uses, so this proves which
    // picture was copied. The scaling is checked by its numbers: 1200 by 900 brought to a width of
    // 480 gives 900 * 480 / 1200 = 360.
    auto again =
        make_picture_copy(std::span(reinterpret_cast<const std::uint8_t*>(large.data()), large.size()));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->width, 480u);
    EXPECT_EQ((*again)->height, 360u);
    EXPECT_EQ(*bytes, (*again)->bytes);
    // The file itself is still handed over whole under the token.
    auto token = value->find("token")->as_u64();
    ASSERT_TRUE(token);
    auto taken = take_staged_file(controller->media(), *token);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), large.size());
  }
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  // The digits are lower case, as the check of picture names demands. Each byte gives its high
  // half first: 0x2F becomes 2f.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The page's name of a data URL: {length, sha256} of its text.
std::string picture_args(std::string_view id, std::string_view url) {
  // The digest and the length cover the whole URL text with its data: prefix, and not the decoded
  // picture. The id is put into the JSON unescaped, so it must hold no quotation mark.
  const auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(url.data()), url.size()});
  return R"({"id":")" + std::string(id) + R"(","length":)" + std::to_string(url.size()) + R"(,"sha256":")" +
         hex_of(digest) + R"("})";
}

// A picture already in a stored note is found by the name the page's saves
// give it, in the notebook the last save kept or, when none is kept, in the
// stored payload; the answer is its small copy, or null when it is not there
// or is no picture the copy can be made of.
TEST_F(MediaCommandsTest, APictureInAStoredNoteIsFoundByNameAndAnsweredAsItsSmallCopy) {
  const std::string jpeg = noisy_jpeg(1200, 900);
  const std::string url =
      "data:image/jpeg;base64," +
      json::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  // Bytes that are no picture behind a JPEG prefix. The name given for them is correct, so the
  // lookup finds them and only the making of the copy fails.
  const std::string noise = random_bytes(jpeg.size(), 3);
  const std::string not_picture =
      "data:image/jpeg;base64," +
      json::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(noise.data()), noise.size()));
  // Keeps the length and changes the end of the text, so of the whole name only the digest is
  // wrong.
  const std::string other_url = url.substr(0, url.size() - 8) + "AAAAAAAA";
  auto body = [](std::string_view src) {
    return "<p>Boats</p><p><img src=\"" + std::string(src) + "\"></p>";
  };
  const NotebookState stored =
      notebook({make_note("a", "A", body(url)), make_note("b", "B", body(not_picture))});
  auto expected =
      make_picture_copy(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  ASSERT_TRUE(expected && *expected);
  // The quotation marks belong to the comparison, as the answer is a JSON string and not the bare
  // URL.
  const std::string expected_url =
      "\"data:image/jpeg;base64," + json::encode_base64((*expected)->bytes) + "\"";
  std::string wrong_length = picture_args("a", url);
  // The length comes before the digest in the text, so the first match is the length and not a run
  // of digits inside the hash. The old number's own length is what gets replaced, which stays
  // right when adding one brings a new digit, as from 999 to 1000.
  wrong_length.replace(wrong_length.find(std::to_string(url.size())), std::to_string(url.size()).size(),
                       std::to_string(url.size() + 1));
  const struct {
    const char* what;
    std::string args;
    bool copy;
  } cases[] = {
      {"the picture", picture_args("a", url), true},
      {"another note", picture_args("c", url), false},
      {"the picture in the wrong note", picture_args("b", url), false},
      {"a wrong digest", picture_args("a", other_url), false},
      {"a wrong length", wrong_length, false},
      {"no picture's data", picture_args("b", not_picture), false},
  };
  // Both sources get the same cases, since the answer must not depend on where the notebook was
  // found.
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept by the last save" : "read from the stored payload");
    const std::string text = state_json(stored);
    auto vault = make_vault(text, vault_file_path(dir, false));
    VaultInstall install{false, vault.document, vault.key, text, std::nullopt};
    if (kept) install.notebook = WipedNotebookState(stored);
    install_vault(*controller, std::move(install));
    // Makes sure that the round tests the source it claims to. Without this check both rounds
    // could take the same path and still pass.
    ASSERT_EQ(controller->vault_writer().lock()->kept_notebook.notebook().has_value(), kept);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto answer = call(media_held_picture_copy, "media_held_picture_copy", c.args);
      ASSERT_TRUE(answer) << answer.error();
      if (c.copy) {
        EXPECT_EQ(text_of(answer), expected_url);
      } else {
        // A miss is the answer null and not an error, whether the note, the digest or the length
        // is wrong or the data is no picture.
        EXPECT_EQ(text_of(answer), "null");
      }
    }
  }
  lock_vault_state(*controller);
  auto locked = call(media_held_picture_copy, "media_held_picture_copy", picture_args("a", url));
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(text_of(locked), "null");
}

// What the page sends is checked before anything is looked up.
TEST(HeldPictureName, RefusesMalformedNames) {
  const std::string digest(64, 'a');
  // The good name is accepted first. Each case below differs from such a name in one field, so a
  // refusal can be put down to that field.
  EXPECT_TRUE(read_held_picture_name("abc-01", 2'000'000, digest));
  // The lengths lie one step outside the limits. The digests of wrong length have 62 and 66
  // digits, which are whole bytes (31 and 33), so they are refused for their length and not for an
  // odd number of digits.
  const struct {
    const char* what;
    std::string id;
    std::uint64_t length;
    std::string sha256;
  } cases[] = {
      {"an empty id", "", 2'000'000, digest},
      {"a quotation mark in the id", "a\"b", 2'000'000, digest},
      {"a space in the id", "a b", 2'000'000, digest},
      {"a control character in the id", "a\nb", 2'000'000, digest},
      {"an id too long", std::string(kNoteIdMaxLength + 1, 'a'), 2'000'000, digest},
      {"a length too short", "a", kHeldPictureMinLength - 1, digest},
      {"a length too long", "a", kHeldPictureMaxLength + 1, digest},
      {"upper-case hex", "a", 2'000'000, std::string(64, 'A')},
      {"no hex", "a", 2'000'000, std::string(63, 'a') + "g"},
      {"a digest too short", "a", 2'000'000, std::string(62, 'a')},
      {"a digest too long", "a", 2'000'000, std::string(66, 'a')},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_held_picture_name(c.id, c.length, c.sha256)) << c.what;
}

// A large chosen file's base64 text is made while the pick waits for the
// copy, and the page is handed that text; a small one is read when taken.
// The file is changed after the pick: what the page gets shows which it was.
TEST_F(MediaCommandsTest, APickedLargeFileIsHandedOverAsTheTextMadeWhileThePickWaited) {
  CommandBodies bodies;
  ASSERT_TRUE(bind_shell_commands(bodies));
  const WindowBody* take = bodies.window_body("media_take_file");
  ASSERT_TRUE(take);
  // Brings the possible forms of the answer to one reply: an error, bytes returned directly, or a
  // deferred reply sent through the responder.
  auto take_file = [&](std::uint64_t token) -> fw::CommandReply {
    auto args = json::parse_value(R"({"token":)" + std::to_string(token) + "}");
    auto read = read_command_args(*find_command("media_take_file"), std::move(*args));
    EXPECT_TRUE(read);
    // The responder writes here through a reference, so it has to be called before this lambda
    // returns. The checks below demand just that: a deferred result must already have its reply.
    std::optional<fw::CommandReply> later;
    CommandCall call{
        app,   "main",
        state, std::move(*read),
        {},    fw::CommandResponder([&later](fw::CommandReply reply) { later = std::move(reply); })};
    auto result = (*take)(call);
    if (!result) return fw::ErrorReply{result.error()};
    if (auto* bytes = std::get_if<fw::Bytes>(&result->body)) return fw::BytesReply{std::move(*bytes)};
    EXPECT_TRUE(std::holds_alternative<DeferredReply>(result->body));
    EXPECT_TRUE(later);
    return later ? std::move(*later) : fw::CommandReply(fw::ErrorReply{"no answer"});
  };
  const std::string large = noisy_jpeg(1200, 900);
  const std::string small = noisy_jpeg(300, 200);
  ASSERT_GE(large.size(), kPickedCopyMinBytes);
  ASSERT_LT(small.size(), kPickedCopyMinBytes);
  // Plan.pdf holds the large content under a name that gets no picture copy, and its text is
  // prepared all the same: the size decides here, not the kind. The content members are references
  // to the strings above, which outlive the table.
  const struct {
    const char* name;
    const std::string& content;
    bool prepared;
  } cases[] = {{"Harbour.jpg", large, true}, {"Plan.pdf", large, true}, {"Small.jpg", small, false}};
  const std::string changed = "changed after the pick";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(files / c.name, c.content);
    app->queue_file_answer((files / c.name).string());
    auto picked = call(media_pick_attachment, "media_pick_attachment");
    ASSERT_TRUE(picked) << picked.error();
    auto token = json::parse_value(text_of(picked))->find("token")->as_u64();
    ASSERT_TRUE(token);
    write_file(files / c.name, changed);
    auto reply = take_file(*token);
    auto* bytes = std::get_if<fw::BytesReply>(&reply);
    ASSERT_TRUE(bytes);
    // Prepared text carries the content from the time of the pick and leaves the bytes empty. A
    // small file is the other way round: no text, and the bytes written after the pick, as it is
    // read only now.
    if (c.prepared) {
      EXPECT_TRUE(bytes->bytes.empty());
      EXPECT_EQ(bytes->base64,
                json::encode_base64(
                    std::span(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size())));
    } else {
      EXPECT_TRUE(bytes->base64.empty());
      EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), changed);
    }
    // The token is used up either way.
    auto again = take_file(*token);
    ASSERT_TRUE(std::holds_alternative<fw::ErrorReply>(again));
    EXPECT_EQ(std::get<fw::ErrorReply>(again).message, kAttachmentGone);
  }
}

std::vector<std::string> event_kinds(const std::vector<json::Value>& events) {
  std::vector<std::string> kinds;
  for (const auto& event : events) kinds.push_back(*event.if_object()->at("kind").if_string());
  return kinds;
}

TEST_F(MediaCommandsTest, RecordingsAreSealedAsTheyArriveOrLeaveNothingWhenDiscarded) {
  auto locked = open_recording_session(controller);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "Unlock the vault to play videos.");
  EXPECT_EQ(start_camera_recording(controller).error(), "Unlock the vault to play videos.");

  open_main_vault();
  // With the vault open the message changes, so the vault is checked before the camera.
  EXPECT_EQ(start_camera_recording(controller).error(), "The camera is not open.");
  std::string expected;
  for (std::size_t size : {1500u, 1500u, 1500u, 1017u}) {
    // The seed grows with what came before (1500, 3000, 4500, 5517), so the three blocks of equal
    // size differ and a swap or a repeat would show in the comparison below.
    auto block = random_bytes(size, static_cast<unsigned>(size + expected.size()));
    expected += block;
    recorder->blocks.emplace_back(block.begin(), block.end());
  }
  ASSERT_TRUE(open_recording_session(controller));
  // A preview frame becomes a JPEG data URL; blocks before the start are dropped.
  recorder->last->callbacks.on_preview_frame({0xFF, 0xD8, 0xFF});
  // These three bytes are not added to expected, so the comparison of the whole recording fails if
  // they are kept.
  recorder->last->callbacks.on_data({1, 2, 3});
  ASSERT_TRUE(start_camera_recording(controller));
  stop_recording(*controller, true);
  // One event for the preview frame and one for the finished recording. The second is waited for,
  // as it need not be there when stop_recording returns.
  ASSERT_TRUE(eventually([&] { return event_kinds(ui->media_events()).size() == 2; }));
  const auto events = ui->media_events();
  // The three bytes FF D8 FF split into the six-bit values 63, 61, 35 and 63, which base64 writes
  // as /9j/, without padding.
  EXPECT_EQ(*events[0].if_object()->at("frame").if_string(), "data:image/jpeg;base64,/9j/");
  const auto& info = *events[1].if_object()->at("info").if_object();
  EXPECT_EQ(*events[1].if_object()->at("kind").if_string(), "recorded");
  EXPECT_EQ(*info.at("mime").if_string(), "video/mp4");
  const std::string name = *info.at("name").if_string();
  EXPECT_TRUE(name.starts_with("Recording ") && name.ends_with(".mp4")) << name;
  auto id = parse_media_id(*info.at("id").if_string());
  ASSERT_TRUE(id);
  auto store = open_media_store_for_vault(*controller);
  // The reported size is that of the sealed file in the store and not the 5517 bytes of the
  // recording itself.
  EXPECT_EQ(*info.at("size").if_u64(), std::filesystem::file_size((*store)->media_file_path(*id)));
  auto range = read_video_range(*controller, *id, 0, std::nullopt);
  ASSERT_TRUE(range);
  EXPECT_EQ(std::string(range->bytes.begin(), range->bytes.end()), expected);

  // Discarded: no object, no index entry.
  const auto entries = (*store)->index_snapshot().entries.size();
  // The entries are counted just before this second recording, so the comparison at the end shows
  // that discarding it added none.
  ASSERT_TRUE(open_recording_session(controller));
  ASSERT_TRUE(start_camera_recording(controller));
  stop_recording(*controller, false);
  ASSERT_TRUE(eventually([&] { return event_kinds(ui->media_events()).size() == 3; }));
  EXPECT_EQ(event_kinds(ui->media_events()).back(), "record-discarded");
  EXPECT_EQ((*store)->index_snapshot().entries.size(), entries);
  stop_recording(*controller, true);  // nothing open: nothing happens
}

TEST_F(MediaCommandsTest, AFailedUploadIsReportedOnceAndPausesThePass) {
  auto vault = open_main_vault();
  for (int i = 0; i < 2; ++i) {
    const auto name = "clip" + std::to_string(i) + ".webm";
    write_file(files / name, webm_bytes(1'000, 10 + i));
    ASSERT_TRUE(ingest({files / name}));
  }
  set_up_sync(vault);
  // Every request fails, so a pass that went on to the second video would report a second failure.
  bucket->fault = [](const testing_support::BucketRequest&) {
    return testing_support::BucketFault::Status500;
  };
  upload_pending_media(*controller);
  std::vector<std::string> failures;
  for (const auto& event : ui->media_events()) {
    const auto& object = *event.if_object();
    if (*object.at("kind").if_string() == "upload-failed")
      failures.push_back(*object.at("message").if_string());
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("Video upload paused: ")) << failures[0];
  auto store = open_media_store_for_vault(*controller);
  // Both videos stay pending, the failed one and the one that was not tried, so a later pass can
  // send them.
  EXPECT_EQ((*store)->list_pending_uploads().size(), 2u);
  EXPECT_FALSE(*controller->media().upload_progress().lock());
}

// The threads of this process with the given name (names are cut to 15 bytes).
// A thread that ends between the listing and the read of its name is not
// counted: its read fails, and the stream keeps the failure to itself.
std::size_t threads_named(std::string_view name) {
  // Reads the kernel's thread list, so it works on Linux only. A name of more than 15 bytes would
  // never match; tarnix-media-up has exactly 15.
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    if (std::getline(in, comm) && comm == name) ++count;
  }
  return count;
}

// Waits (generously) until `done` holds; false if it never does.
bool eventually(const std::function<bool()>& done) {
  // 3000 looks with 10 milliseconds between them, about 30 seconds in all. The last look after the
  // loop catches a condition that came true during the final sleep.
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(MediaCommandsTest, StartingTheUploadWorkerAgainWhileItRunsStartsNoSecondOne) {
  auto vault = open_main_vault();
  write_file(files / "clip.webm", webm_bytes(3'000, 21));
  auto imported = ingest({files / "clip.webm"});
  ASSERT_TRUE(imported) << imported.error();
  const std::string id = item_ids(imported)[0];
  set_up_sync(vault);

  // The first PUT of the worker waits until the test lets it go.
  std::promise<void> put_seen, release;
  auto released = release.get_future().share();
  std::atomic<int> puts{0};
  // Runs on the thread that sends the request, so waiting in here holds the upload worker.
  // Requests other than PUT pass at once.
  bucket->before_request = [&](const testing_support::BucketRequest& request) {
    if (request.method != "PUT") return;
    // Only the first PUT sets the promise, since setting it twice would throw. A second worker
    // would not be held here but counted, and the count is checked at the end.
    if (puts.fetch_add(1) == 0) {
      put_seen.set_value();
      released.wait();
    }
  };
  (void)bucket->take_log();
  ensure_media_upload_worker(controller);
  // From here on the worker is known to be in the middle of an upload, so the calls below do meet
  // a running one.
  put_seen.get_future().wait();
  EXPECT_EQ(threads_named("tarnix-media-up"), 1u);
  EXPECT_TRUE(controller->media().upload_worker_running().load());

  // Asked again (an import, a sync) while the first one is busy.
  ensure_media_upload_worker(controller);
  ensure_media_upload_worker(controller);
  EXPECT_EQ(threads_named("tarnix-media-up"), 1u);

  release.set_value();
  // Waits for the thread itself to be gone, after which the flag and the list of pending uploads
  // can be read without racing the worker.
  ASSERT_TRUE(eventually([&] { return threads_named("tarnix-media-up") == 0; }));
  EXPECT_FALSE(controller->media().upload_worker_running().load());
  EXPECT_EQ(puts.load(), 1) << "the object was sent by more than one worker";
  auto store = open_media_store_for_vault(*controller);
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->list_pending_uploads().empty());

  // Nothing pending: no worker at all.
  ensure_media_upload_worker(controller);
  EXPECT_FALSE(controller->media().upload_worker_running().load());
  EXPECT_EQ(threads_named("tarnix-media-up"), 0u);
  // The hook refers to locals of this test, while the bucket belongs to the fixture and outlives
  // them.
  bucket->before_request = nullptr;
}

TEST(MediaBindings, EveryMediaRowHasABody) {
  // Asks the complete set of the program's bodies and not the media part alone, so it also notices
  // when the media commands are not bound into the program.
  auto bodies = make_program_command_bodies();
  for (auto name : {"editor_export_attachment", "media_pick_attachment", "media_pick_video",
                    "media_ingest_staged", "media_status", "media_export", "media_held_picture_copy",
                    "record_open", "record_start", "record_stop"}) {
    EXPECT_TRUE(bodies->is_bound(name)) << name;
  }
}

TEST(RecordingTitle, UsesTwoDigitFieldsOfTheLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Every field after the year has one digit, so each shows its leading zero: 3, 7, 9, 5 and 2
  // become 03, 07, 09, 05 and 02. The zone was set to UTC above, so the expected text does not
  // depend on the machine's own zone.
  const auto at = std::chrono::sys_days(std::chrono::year(2024) / 3 / 7) + std::chrono::hours(9) +
                  std::chrono::minutes(5) + std::chrono::seconds(2);
  EXPECT_EQ(recording_title(at), "Recording 2024-03-07 09.05.02.mp4");
}

}  // namespace
}  // namespace tarnix::desktop::testing
