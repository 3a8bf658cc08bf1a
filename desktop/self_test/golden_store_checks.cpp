#include "desktop/self_test/golden_store_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/s3/key_layout.hpp"
#include "core/s3/s3_url.hpp"
#include "core/s3/sigv4.hpp"
#include "core/url/link_policy.hpp"
#include "core/util/secure.hpp"
#include "core/util/text_bytes.hpp"
#include "core/util/utf8_text.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/self_test/mock_bucket.hpp"
#include "platform/base/errors.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {

namespace {

using namespace std::chrono;

// The GET Object example of the published SigV4 documentation for S3.
constexpr std::string_view kExampleUrl = "https://examplebucket.s3.amazonaws.com/test.txt";
constexpr std::string_view kExampleAccessKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kExampleSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kExampleAuthorization =
    "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
    "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
    "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";
static_assert(kExampleAuthorization.size() == 217);

constexpr std::string_view kCheckpointName = "Checkpoint.tarnixvault";
constexpr std::string_view kChangeBody = "hello";
constexpr std::uint64_t kOversizedLength = 134'217'729;

std::string errno_text(int error) {
  return std::strerror(error);
}

std::expected<void, std::string> write_plain(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(errno_text(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return std::unexpected(errno_text(errno));
  return {};
}

// A file of zeros of the given length (sparse; nothing is written).
std::expected<void, std::string> make_sized_file(const std::filesystem::path& path, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const int sized = ::ftruncate(fd, static_cast<off_t>(length));
  const int error = errno;
  ::close(fd);
  if (sized != 0) return std::unexpected(errno_text(error));
  return {};
}

bool notes_equal(const std::vector<Note>& a, const std::vector<Note>& b) {
  return a == b;  // every member: created, updated, id, title, body, device, history, video
}

}  // namespace

StoreGoldenParts real_store_golden_parts() {
  StoreGoldenParts parts;
  parts.sign = [](std::string_view method, boost::urls::url_view url, std::string_view region,
                  std::string_view service, const S3Credentials& credentials, const S3HeaderMap& headers,
                  std::span<const std::uint8_t> body, system_clock::time_point time) {
    return sign_s3_request_v4(method, url, region, service, credentials, headers, body, time);
  };
  parts.put_object = [](const S3Client& client, std::string_view name, std::span<const std::uint8_t> bytes) {
    return client.put_sync_object(name, bytes);
  };
  parts.export_form = [](const NotebookVault& vault, const VaultKey& key) {
    return clear_vault_sync_state(vault, &key);
  };
  parts.read_vault = [](const std::filesystem::path& path) { return read_vault_file(path); };
  return parts;
}

CheckResult check_s3_vectors(const StoreGoldenParts& parts, const VaultKey& key) {
  auto url = parse_web_url(kExampleUrl);
  if (!url) return std::unexpected(std::string(url::kInvalidUrl));
  const S3Credentials credentials{std::string(kExampleAccessKeyId), SecureString(kExampleSecret)};
  const S3HeaderMap signed_headers =
      parts.sign("GET", *url, "us-east-1", "s3", credentials, {{"Range", "bytes=0-9"}}, {},
                 sys_days{year{2013} / May / 24});
  auto auth = signed_headers.find("Authorization");
  if (auth == signed_headers.end() || auth->second != kExampleAuthorization) {
    return std::unexpected(std::string("SigV4 GET golden vector mismatch"));
  }

  auto bucket = std::make_shared<MockBucket>();
  bucket->set_page_size(1);
  NotebookState fixture;
  fixture.sort = "updated";
  fixture.notes.push_back(Note{"n1", "Seed", "<p>Hello</p>", 1000, 1000, "Mac", std::nullopt, std::nullopt});
  std::string json;
  write_notebook_state_json(fixture, json);
  const SecureString phrase = new_recovery_phrase();
  auto document = create_vault_document(text_bytes(json), key, phrase.view());
  if (!document) return std::unexpected(core_error_text(document.error()));
  const S3SyncConfig config = make_self_test_s3_config();
  const S3Client client(config, SecureString(kSelfTestSecretAccessKey), bucket, document->id);
  auto encoded = encode_vault_document(*document);
  if (!encoded) return std::unexpected(core_error_text(encoded.error()));

  auto first = parts.put_object(client, kCheckpointName, text_bytes(*encoded));
  if (!first) return std::unexpected(core_error_text(first.error()));
  auto again = parts.put_object(client, kCheckpointName, text_bytes(*encoded));
  if (!again) return std::unexpected(core_error_text(again.error()));
  if (!first->created || again->created)
    return std::unexpected(std::string("S3 conditional PUT parity check failed"));

  bucket->set_no_conditional_writes(true);
  const std::string change_name = std::string(64, 'a') + ".tarnixchange";
  auto change = parts.put_object(client, change_name, text_bytes(kChangeBody));
  if (!change) return std::unexpected(core_error_text(change.error()));
  auto change_again = parts.put_object(client, change_name, text_bytes(kChangeBody));
  if (!change_again) return std::unexpected(core_error_text(change_again.error()));
  if (!change->created || change_again->created) {
    return std::unexpected(std::string("S3 501 fallback parity check failed"));
  }

  auto ids = list_bucket_vault_ids(config, SecureString(kSelfTestSecretAccessKey), bucket);
  if (!ids) return std::unexpected(core_error_text(ids.error()));
  if (ids->size() != 1 || ids->front() != document->id) {
    return std::unexpected(std::string("S3 vault discovery parity check failed"));
  }
  auto listed = client.list_sync_objects(SyncListScope::All);
  if (!listed) return std::unexpected(core_error_text(listed.error()));
  if (listed->empty()) return std::unexpected(std::string("Expected paginated ListObjectsV2 results"));
  return {};
}

CheckResult check_vault_file_vectors(const StoreGoldenParts& parts, const std::filesystem::path& data_dir,
                                     const VaultKey& key) {
  const std::string name = default_export_file_name(year{2026} / January / 2);
  if (name != "Tarnixleaf Vault 2026-01-02.tarnixvault") {
    return std::unexpected("Unexpected default export file name: " + name);
  }
  const auto vault_path = vault_file_path(data_dir, false);
  auto stored = load_test_vault_state(vault_path, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto document = parts.read_vault(vault_path);
  if (!document) return std::unexpected(core_error_text(document.error()));
  auto exported = parts.export_form(*document, key);
  if (!exported) return std::unexpected(core_error_text(exported.error()));
  auto encoded = encode_vault_document(*exported);
  if (!encoded) return std::unexpected(core_error_text(encoded.error()));
  const auto export_path = data_dir / name;
  if (auto written = platform::write_file_atomically(export_path, text_bytes(*encoded), false); !written) {
    return std::unexpected(platform::display_platform_error(written.error()));
  }
  auto read_back = parts.read_vault(export_path);
  if (!read_back) return std::unexpected(core_error_text(read_back.error()));
  auto payload = open_vault_payload(*read_back, key);
  if (!payload) return std::unexpected(core_error_text(payload.error()));
  auto state = parse_notebook_state(*payload, read_back->id);
  if (!state) return std::unexpected(core_error_text(state.error()));
  if (state->sync || !notes_equal(state->notes, stored->notes)) {
    return std::unexpected(std::string("Exported vault did not strip sync cursor cleanly"));
  }
  std::string plaintext =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  const bool leaked = plaintext.find(kSelfTestSecretAccessKey) != std::string::npos ||
                      plaintext.find("QXRW_FAKE") != std::string::npos;
  secure_zero(plaintext.data(), plaintext.size());
  if (leaked) return std::unexpected(std::string("Exported vault leaked S3 credentials"));

  if (auto written = write_plain(data_dir / "not-a-vault.tarnixvault", R"({"notes":[],"sort":"updated"})");
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (parts.read_vault(data_dir / "not-a-vault.tarnixvault"))
    return std::unexpected(std::string("Accepted non-vault JSON"));
  if (auto sized = make_sized_file(data_dir / "oversized.tarnixvault", kOversizedLength); !sized) {
    return std::unexpected(std::move(sized.error()));
  }
  if (parts.read_vault(data_dir / "oversized.tarnixvault")) {
    return std::unexpected(std::string("Accepted oversized vault file"));
  }
  return {};
}

}  // namespace tarnix::desktop
