/*
 * Checks the path of an S3 request from settings to answer, without a network. A client is built
 * from editable settings and a fake transport, which records what is sent and hands back the
 * answers queued for it. The tests then look at both ends: the URL, query, signature and size
 * limit of the recorded request, and the value or error made from the answer. Answers have to be
 * queued before the call that uses them, and recorded requests pile up over the calls of one
 * setup.
 */
#include "core/s3/s3_executor.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include "core/s3/key_layout.hpp"
#include "core/s3/media_objects.hpp"
#include "core/s3/s3_client.hpp"
#include "core/s3/s3_url.hpp"
#include "core/s3/sigv4.hpp"
#include "tests/unit/core/s3/fake_transport.hpp"

namespace tarnix {
namespace {

using testing_support::FakeTransport;
using testing_support::xml_answer;

// Dereferenced unchecked during static initialisation, so the literal must be a valid id.
const json::VaultId kVault = *json::VaultId::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// Holds the parts of a client so that a test can change one of them before the client is built.
// The transport is shared with the client, which lets the test read the recorded requests
// afterwards.
struct ClientSetup {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  S3SyncConfig settings;
  std::string secret = "secret";
  ClientSetup() {
    settings.endpoint = "https://s3.example.com";
    settings.bucket = "bkt";
    settings.access_key_id = "AKID";
  }
  // Builds a new client from the settings as they are now; a client made earlier should not be
  // relied on to follow later changes. The clock is fixed so that a signature can be computed
  // again and compared.
  S3Client client() const {
    return S3Client(settings, SecureString(secret), transport, kVault, [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    });
  }
  // Calls the executor directly, below the object operations of the client, so a test can choose
  // any key and query.
  std::expected<S3Response, CoreError> send(std::string_view key, const S3Query& query = {}) {
    return execute_signed_s3_request(client(), "GET", key, query, {}, {});
  }
};

TEST(Executor, SettingsAreCheckedBeforeAnythingIsSent) {
  struct Row {
    const char* endpoint;
    const char* bucket;
    const char* key_id;
    const char* secret;
    bool path_style;
    const char* message;
  };
  // The message tells which check failed. A key id of blanks counts as missing, and an endpoint of
  // blanks and slashes or one without a host gets the same message as a blank bucket. The bucket
  // with a space fails only when the URL is built, because with path style off it becomes part of
  // the host name.
  const Row rows[] = {
      {"https://s3.example.com", "bkt", "   ", "secret", true, "Missing S3 access key or secret access key."},
      {"https://s3.example.com", "bkt", "AKID", "", true, "Missing S3 access key or secret access key."},
      {" // ", "bkt", "AKID", "secret", true, "Enter a valid S3 / R2 endpoint URL and bucket name."},
      {"https://s3.example.com", "  ", "AKID", "secret", true,
       "Enter a valid S3 / R2 endpoint URL and bucket name."},
      {"https://exa mple.com", "bkt", "AKID", "secret", true, "Invalid S3 endpoint URL."},
      {"http:///path", "bkt", "AKID", "secret", true, "Enter a valid S3 / R2 endpoint URL and bucket name."},
      {"https://s3.example.com", "my bucket", "AKID", "secret", false, "Could not build S3 request URL."},
  };
  for (const Row& row : rows) {
    ClientSetup setup;
    setup.settings.endpoint = row.endpoint;
    setup.settings.bucket = row.bucket;
    setup.settings.access_key_id = row.key_id;
    setup.settings.path_style = row.path_style;
    setup.secret = row.secret;
    const auto result = setup.send("k");
    ASSERT_FALSE(result) << row.endpoint;
    EXPECT_EQ(result.error().kind, CoreErrorKind::InvalidS3Configuration);
    EXPECT_EQ(core_error_text(result.error()), row.message) << row.endpoint;
    // Nothing recorded proves that the refusal came before the transport was used.
    EXPECT_TRUE(setup.transport->sent.empty());
  }
  ClientSetup spaces;
  spaces.secret = "   ";  // a secret of spaces is used as stored
  // No answer is queued here; the fake transport is expected to report success by itself.
  EXPECT_TRUE(spaces.send("k"));
}

TEST(Executor, AddressingStyles) {
  struct Row {
    const char* endpoint;
    bool path_style;
    const char* key;
    const char* url;
  };
  // Path style puts the bucket after the endpoint's base path; the other style puts it in front of
  // the host, unless the host already starts with it, as in the BKT row. An empty key adds no
  // slash after the bucket in path style. User info, the default port, the query and the fragment
  // of the endpoint do not reach the request.
  const Row rows[] = {
      {"https://s3.example.com", true, "", "https://s3.example.com/bkt"},
      {"https://s3.example.com/", true, "a b/c\xC3\xA9", "https://s3.example.com/bkt/a%20b/c%C3%A9"},
      {"https://s3.example.com/base/", true, "k", "https://s3.example.com/base/bkt/k"},
      {"https://s3.example.com", false, "", "https://bkt.s3.example.com/"},
      {"https://s3.example.com/base", false, "", "https://bkt.s3.example.com/base"},
      {"https://s3.example.com/base", false, "k/x", "https://bkt.s3.example.com/base/k/x"},
      {"https://BKT.s3.example.com", false, "k", "https://bkt.s3.example.com/k"},
      {"http://127.0.0.1:9000", true, "k", "http://127.0.0.1:9000/bkt/k"},
      {"https://user:pw@s3.example.com:443/?q=1#f", true, "k", "https://s3.example.com/bkt/k"},
  };
  for (const Row& row : rows) {
    ClientSetup setup;
    setup.settings.endpoint = row.endpoint;
    setup.settings.path_style = row.path_style;
    const auto sent = setup.send(row.key);
    ASSERT_TRUE(sent) << row.endpoint << " " << core_error_text(sent.error());
    EXPECT_EQ(setup.transport->sent.at(0).url.buffer(), row.url) << row.endpoint;
  }
}

TEST(Executor, QueryIsSortedAndEncoded) {
  ClientSetup setup;
  ASSERT_TRUE(setup.send("", {{"prefix", "a/b c"}, {"list-type", "2"}, {"uploads", ""}}));
  // The pairs were given as prefix, list-type, uploads and must come out sorted by name. A slash
  // in a value is encoded, a space becomes %20 and not a plus sign, and an empty value keeps its
  // equals sign.
  EXPECT_EQ(setup.transport->sent.at(0).url.encoded_query(), "list-type=2&prefix=a%2Fb%20c&uploads=");
  ASSERT_TRUE(setup.send("k"));
  // An empty query must leave no bare question mark in the URL.
  EXPECT_FALSE(setup.transport->sent.at(1).url.has_query());
}

TEST(Executor, RandomKeysAndQueriesSignWhatIsSent) {
  // A fixed seed gives the same keys in every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // Chosen to break a URL that is encoded twice, decoded or tidied on its way: reserved
  // characters, dot segments, multi-byte UTF-8, and text that looks like percent encoding. In a
  // key, the piece %2F is three literal characters and must be sent as %252F.
  const std::string_view pieces[] = {"a",
                                     "Z",
                                     "9",
                                     " ",
                                     "/",
                                     "%",
                                     "+",
                                     "~",
                                     ".",
                                     "..",
                                     "&",
                                     "=",
                                     "?",
                                     "#",
                                     "\xC3\xA9",
                                     "\xE2\x82\xAC",
                                     "\xF0\x9F\x98\x80",
                                     "%2F",
                                     "%zz"};
  ClientSetup setup;
  // With path style the whole key stays in the path, which the last check of the loop relies on.
  setup.settings.path_style = true;
  const S3Client client = setup.client();
  for (int round = 0; round < 300; ++round) {
    auto text = [&] {
      std::string out;
      // One to eight pieces, so a key or a query name is never empty.
      const int n = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) out += pieces[rng() % std::size(pieces)];
      return out;
    };
    const std::string key = text();
    const S3Query query = {{text(), text()}, {text(), text()}};
    ASSERT_TRUE(execute_signed_s3_request(client, "PUT", key, query, {}, {}));
    const S3Request& request = setup.transport->sent.back();
    SigV4Trace trace;
    // Signs the recorded URL a second time with the same credentials and time. If the executor
    // signed another spelling of the path or query than the one it sent, the two signatures would
    // differ. The setup names no region, so us-east-1 is what the executor is expected to use.
    sign_s3_request_v4("PUT", request.url, "us-east-1", "s3", {"AKID", SecureString("secret")}, {}, {},
                       client.now(), &trace);
    EXPECT_EQ(trace.authorization, request.headers.at("Authorization"));
    // A canonical request opens with the method, the path and the query, each on its own line.
    const std::string expected_start = "PUT\n" + std::string(request.url.encoded_path()) + "\n" +
                                       std::string(request.url.encoded_query()) + "\n";
    EXPECT_TRUE(trace.canonical_request.starts_with(expected_start)) << key;
    // The false argument keeps slashes as they are, since they separate the parts of a key; for a
    // query value they are encoded.
    EXPECT_EQ(request.url.encoded_path(), "/bkt/" + aws_uri_encode(key, false));
  }
  // Logical names go to keys and back.
  for (int round = 0; round < 100; ++round) {
    // The zeros only set the length; every character is then replaced by a random hex digit.
    std::string hash(64, '0');
    for (char& c : hash) c = "0123456789abcdef"[rng() % 16];
    for (const std::string& name :
         {hash + ".tarnixchange", hash + ".tarnixblob", media_object_name(new_media_id()),
          std::string("Checkpoint.tarnixvault")}) {
      // Each kind of name must survive the way to a bucket key and back. The name read back is
      // what a listing reports, so a mismatch would make a stored object look like a different
      // one.
      const auto key = sync_object_key(client, name);
      ASSERT_TRUE(key) << name;
      EXPECT_EQ(logical_name_from_key(client, *key), name);
    }
  }
}

TEST(Executor, ErrorMapping) {
  struct Row {
    std::uint16_t status;
    const char* body;
    CoreErrorKind kind;
    const char* text;
  };
  // The status picks the kind: 401 and 403 are unauthorized, 404 is not found, and the other
  // statuses here are plain HTTP failures. The document only shapes the text. A message is
  // preferred to a code, and the code to the bare status. Elements are found at any depth and with
  // a namespace prefix; the last message wins, but a blank one does not replace an earlier one,
  // which is why the nested row keeps its text.
  const Row rows[] = {
      {403, "<Error><Code>RequestTimeTooSkewed</Code></Error>", CoreErrorKind::S3Unauthorized,
       "Your device clock is out of sync with the S3 server. Check Date & Time settings."},
      {401, "<Error><Code>InvalidAccessKeyId</Code></Error>", CoreErrorKind::S3Unauthorized,
       "Access denied by S3 / R2 (InvalidAccessKeyId). Check your access keys and bucket permissions."},
      {403, "", CoreErrorKind::S3Unauthorized,
       "Access denied by S3 / R2 (HTTP 403). Check your access keys and bucket permissions."},
      {404, "<Error><Code>NoSuchKey</Code></Error>", CoreErrorKind::S3BucketNotFound,
       "Bucket or object not found on S3 / R2. Check the bucket name and endpoint."},
      {500, "<Error><Code>InternalError</Code></Error>", CoreErrorKind::S3HttpFailure,
       "S3 error (500): InternalError"},
      {503, "", CoreErrorKind::S3HttpFailure, "S3 request failed (HTTP 503)."},
      {500, "<s3:Error xmlns:s3=\"urn:x\"><s3:Code>C</s3:Code><s3:Message>namespaced</s3:Message></s3:Error>",
       CoreErrorKind::S3HttpFailure, "S3 error (500): namespaced"},
      {500, "<Error><Message><![CDATA[in <cdata>]]></Message></Error>", CoreErrorKind::S3HttpFailure,
       "S3 error (500): in <cdata>"},
      {500, "<Error><Deep><Deeper><Message>nested</Message></Deeper></Deep><Message>  </Message></Error>",
       CoreErrorKind::S3HttpFailure, "S3 error (500): nested"},
      {500, "<Error><Message>first</Message><Message>second &amp; last</Message></Error>",
       CoreErrorKind::S3HttpFailure, "S3 error (500): second & last"},
      // A document the reader refuses yields neither code nor message.
      {500, "<Error><Code>Kept</Code><Broken></Error>", CoreErrorKind::S3HttpFailure,
       "S3 request failed (HTTP 500)."},
      {500, "<Error><Message>a &unknown; b</Message><Code>X</Code></Error>", CoreErrorKind::S3HttpFailure,
       "S3 request failed (HTTP 500)."},
      {500, "not xml at all", CoreErrorKind::S3HttpFailure, "S3 request failed (HTTP 500)."},
  };
  for (const Row& row : rows) {
    const CoreError error = map_s3_error_response(xml_answer(row.status, row.body));
    EXPECT_EQ(error.kind, row.kind) << row.body;
    EXPECT_EQ(core_error_text(error), row.text) << row.body;
  }
  S3HeaderMap headers = {{"ETag", "\"x\""}, {"content-length", "5"}};
  // Header names are matched without regard to case, whichever side has the capitals.
  EXPECT_EQ(find_response_header(headers, "etag"), "\"x\"");
  EXPECT_EQ(find_response_header(headers, "Content-Length"), "5");
  EXPECT_EQ(find_response_header(headers, "range"), std::nullopt);
}

// Every operation tells the transport how long a successful answer of its
// kind may be, and a longer one (from a transport that does not stop it) is
// refused: an object as too large, any other answer as unreadable.
TEST(Executor, EachOperationTakesAnAnswerOfItsKind) {
  const std::string unreadable = "The S3 bucket returned an unreadable response.";
  const MediaId media = *parse_media_id("00112233445566778899aabbccddeeff");
  const std::string change = std::string(64, 'a') + ".tarnixchange";
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  const std::vector<UploadedPart> parts = {{1, "\"e\"", 3}};
  // The operations return different result types, so each row wraps its call in a function that
  // gives back only the error, if there is one.
  struct Row {
    const char* what;
    std::function<std::optional<CoreError>(const S3Client&)> call;
    std::uint64_t limit;
    std::string error;  // of a 2xx answer one byte longer
  };
  // Takes a result of any of those types and drops its value; nullopt means success.
  auto outcome = [](const auto& result) {
    return result ? std::nullopt : std::optional<CoreError>(result.error());
  };
  // Answers with little to say may take 65,536 bytes, and listings 8 MiB, which is 8,388,608
  // bytes. The record read has no fixed limit in this table: its 100 is the size passed in by the
  // caller, and it is the one row whose overlong answer is too large and not unreadable.
  const std::vector<Row> rows = {
      {"checkpoint head", [&](const S3Client& c) { return outcome(c.head_checkpoint_object()); }, 65'536,
       unreadable},
      {"record store", [&](const S3Client& c) { return outcome(c.put_sync_object(change, bytes)); }, 65'536,
       unreadable},
      {"record listing",
       [&](const S3Client& c) { return outcome(c.list_sync_objects(SyncListScope::Changes)); }, 8u << 20,
       unreadable},
      {"record read", [&](const S3Client& c) { return outcome(c.get_sync_object(change, 100)); }, 100,
       "The encrypted file exceeds the supported size limit."},
      {"media head", [&](const S3Client& c) { return outcome(c.head_media_object(media)); }, 65'536,
       unreadable},
      {"media store", [&](const S3Client& c) { return outcome(c.put_media_object(media, bytes)); }, 65'536,
       unreadable},
      {"upload start", [&](const S3Client& c) { return outcome(c.create_media_upload(media)); }, 65'536,
       unreadable},
      {"upload part", [&](const S3Client& c) { return outcome(c.upload_media_part(media, "u", 1, bytes)); },
       65'536, unreadable},
      {"upload parts listing",
       [&](const S3Client& c) { return outcome(c.list_media_upload_parts(media, "u")); }, 8u << 20,
       unreadable},
      {"upload end", [&](const S3Client& c) { return outcome(c.complete_media_upload(media, "u", parts)); },
       65'536, unreadable},
      {"upload abort", [&](const S3Client& c) { return outcome(c.abort_media_upload(media, "u")); }, 65'536,
       unreadable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ClientSetup setup;
    const S3Client client = setup.client();
    // One byte above the limit is the smallest answer that must be refused. The status is 200, so
    // the error can come only from the body.
    setup.transport->answers.push_back(S3Response{200, {}, std::vector<std::uint8_t>(row.limit + 1, ' ')});
    const std::optional<CoreError> error = row.call(client);
    ASSERT_FALSE(setup.transport->sent.empty());
    // The transport has to be told the limit as well, so that a real one can stop reading early
    // and need not hold the whole body.
    EXPECT_EQ(setup.transport->sent.front().body_limit, row.limit);
    // A call that wrongly succeeds gives an empty string here, which matches no row.
    EXPECT_EQ(error ? core_error_text(*error) : std::string(), row.error);
  }
  // A range read takes at most its range: a 206 answer with more is too
  // large; a 200 answer (the whole object) is read through the range, by
  // the executor when the transport gives it whole.
  {
    ClientSetup setup;
    // Eleven bytes for a requested range of ten.
    setup.transport->answers.push_back(S3Response{206, {}, std::vector<std::uint8_t>(11, 'v')});
    const auto got = setup.client().get_media_range(media, 0, 10);
    ASSERT_EQ(setup.transport->sent.size(), 1u);
    EXPECT_EQ(setup.transport->sent[0].body_limit, 10u);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CoreErrorKind::ObjectTooLarge);
  }
  {
    ClientSetup setup;
    const std::string object = "0123456789abcdef";
    setup.transport->answers.push_back(
        S3Response{200, {}, std::vector<std::uint8_t>(object.begin(), object.end())});
    // Offset 4 and length 10 select bytes 4 to 13 of the 16, which are the characters 456789abcd.
    const auto got = setup.client().get_media_range(media, 4, 10);
    ASSERT_EQ(setup.transport->sent.size(), 1u);
    // The window tells a transport which part to keep if the server ignores the range and sends
    // the whole object.
    ASSERT_TRUE(setup.transport->sent[0].whole_object_window);
    EXPECT_EQ(setup.transport->sent[0].whole_object_window->first, 4u);
    EXPECT_EQ(setup.transport->sent[0].whole_object_window->length, 10u);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), "456789abcd");
  }
}

TEST(Executor, ListingsAndDiscovery) {
  ClientSetup setup;
  // Blanks and outer slashes are trimmed from the prefix, but a double slash inside it stays, as
  // the a//b case shows, because it is part of the key names in the bucket.
  setup.settings.prefix = " /team/notes/ ";
  const S3Client client = setup.client();
  const std::string root = "team/notes/tarnix-v1/" + kVault.to_lower() + "/";
  EXPECT_EQ(vault_bucket_root(" /team/notes/ ", kVault), root);
  EXPECT_EQ(vault_bucket_root("///", kVault), "tarnix-v1/" + kVault.to_lower() + "/");
  EXPECT_EQ(vault_bucket_root("a//b/", kVault), "a//b/tarnix-v1/" + kVault.to_lower() + "/");
  const std::string hash(64, 'c');
  // First page of two. TRUE in capitals still means that more follows, and the token says from
  // where. Of the four entries only the checkpoint is kept: notes.txt is no record name, the media
  // object does not belong to this listing, and the last entry has no key.
  const std::string page =
      "<ListBucketResult><IsTruncated>TRUE</IsTruncated><NextContinuationToken>t/1</NextContinuationToken>"
      "<Contents><Key>" +
      root +
      "checkpoint.tarnixvault</Key><Size> 42 </Size><ETag>\"e\"</ETag>"
      "<LastModified>2024-01-02T03:04:05.678Z</LastModified></Contents>"
      "<Contents><Key>" +
      root +
      "changes/notes.txt</Key></Contents>"
      "<Contents><Key>" +
      root +
      "media/x.tarnixmedia</Key></Contents>"
      "<Contents><Size>9</Size></Contents></ListBucketResult>";
  setup.transport->answers.push_back(xml_answer(200, page));
  // The second page claims to be truncated but gives no token. The listing must end there, since
  // without a token it could only ask for the same page again.
  setup.transport->answers.push_back(xml_answer(
      200, "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>" + root + "blobs/" + hash +
               ".tarnixblob</Key><Size>-5</Size><ETag></ETag></Contents></ListBucketResult>"));
  const auto listed = client.list_sync_objects(SyncListScope::All).value();
  ASSERT_EQ(listed.size(), 2u);
  // The key in the bucket has a small c, while the logical name has a capital one.
  EXPECT_EQ(listed[0].name, "Checkpoint.tarnixvault");
  // Blanks around the number are ignored.
  EXPECT_EQ(listed[0].size, 42);
  EXPECT_EQ(listed[0].etag, "\"e\"");
  // The time is 1,704,164,645 seconds after the epoch, with .678 kept as milliseconds.
  EXPECT_EQ(listed[0].last_modified_ms, 1'704'164'645'678);
  EXPECT_EQ(listed[1].name, hash + ".tarnixblob");
  // A negative size is passed on as it was read; the usage sums are where it counts as zero.
  EXPECT_EQ(listed[1].size, -5);
  // An empty ETag is reported as none, so it cannot be mistaken for a real one.
  EXPECT_EQ(listed[1].etag, std::nullopt);
  ASSERT_EQ(setup.transport->sent.size(), 2u);
  EXPECT_EQ(setup.transport->sent[0].url.encoded_query(),
            "list-type=2&prefix=team%2Fnotes%2Ftarnix-v1%2F" + kVault.to_lower() + "%2F");
  // The token sorts before list-type and has its slash encoded. The prefix is repeated so that the
  // second page stays within the same vault.
  EXPECT_EQ(
      setup.transport->sent[1].url.encoded_query(),
      "continuation-token=t%2F1&list-type=2&prefix=team%2Fnotes%2Ftarnix-v1%2F" + kVault.to_lower() + "%2F");

  // Discovery keeps each id once, in order, in any UUID text form.
  const std::string upper = kVault.to_upper();
  // Four prefixes for two vaults: the known id, the same id in capitals with a doubled slash, a
  // word that is no id, and a second id written without hyphens.
  setup.transport->answers.push_back(xml_answer(
      200, "<ListBucketResult><CommonPrefixes><Prefix>team/notes/tarnix-v1/" + kVault.to_lower() +
               "/</Prefix></CommonPrefixes><CommonPrefixes><Prefix>team/notes/tarnix-v1/" + upper +
               "//</Prefix></CommonPrefixes><CommonPrefixes><Prefix>team/notes/tarnix-v1/word/</Prefix>"
               "</CommonPrefixes><CommonPrefixes><Prefix>team/notes/tarnix-v1/"
               "11111111222233334444555555555555/</Prefix></CommonPrefixes></ListBucketResult>"));
  // Runs without a vault id, as the aim is to find out which vaults the bucket holds.
  const auto ids = list_bucket_vault_ids(setup.settings, SecureString("secret"), setup.transport).value();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], kVault);
  EXPECT_EQ(ids[1].to_lower(), "11111111-2222-3333-4444-555555555555");
  // The delimiter makes the server group keys by folder, so the vault folders come back as common
  // prefixes and not as single objects.
  EXPECT_EQ(setup.transport->sent.back().url.encoded_query(),
            "delimiter=%2F&list-type=2&prefix=team%2Fnotes%2Ftarnix-v1%2F");

  // Access check: one key, the prefix with a slash; a mismatched document is unreadable.
  setup.transport->answers.push_back(xml_answer(200, "<ListBucketResult></ListBucketResult>"));
  // An empty listing is enough to pass: access is what counts, not content.
  EXPECT_TRUE(check_bucket_access(client));
  EXPECT_EQ(setup.transport->sent.back().url.encoded_query(),
            "list-type=2&max-keys=1&prefix=team%2Fnotes%2F");
  // The end tag does not match the start tag, so a 200 status alone must not pass as access.
  setup.transport->answers.push_back(xml_answer(200, "<ListBucketResult></Other>"));
  EXPECT_EQ(check_bucket_access(client).error().kind, CoreErrorKind::S3InvalidXml);
  setup.transport->answers.push_back(xml_answer(403, ""));
  EXPECT_EQ(check_bucket_access(client).error().kind, CoreErrorKind::S3Unauthorized);
}

}  // namespace
}  // namespace tarnix
