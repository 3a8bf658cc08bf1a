#include "core/vault/written_vault.hpp"

#include <cstring>

#include "core/util/large_buffer.hpp"
#include "core/vault/vault.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kWrittenIdStart = R"({"id":")";
constexpr std::string_view kWrittenPayloadStart = R"(,"payload":")";
// The id is always written as 36 upper-case characters: what precedes the
// payload's text is always this long.
constexpr std::size_t kWrittenHeadSize = kWrittenIdStart.size() + 36 + 1 + kWrittenPayloadStart.size();

// Takes `prefix` off the front of `text`; false when it is not there.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// The body of a JSON string up to its closing quote (escapes stay as written).
std::optional<std::string_view> take_string_body(std::string_view& text) {
  const std::size_t end = text.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, end);
  text.remove_prefix(end + 1);
  return body;
}

std::optional<std::vector<std::uint8_t>> take_base64_member(std::string_view& text, std::string_view prefix) {
  if (!take(text, prefix)) return std::nullopt;
  auto body = take_string_body(text);
  if (!body) return std::nullopt;
  return json::decode_base64_escaping_slash(*body);
}

// The id, up to and with the opening quote of the payload's text.
bool take_written_head(std::string_view& text, NotebookVault& vault) {
  if (!take(text, kWrittenIdStart)) return false;
  auto id_text = take_string_body(text);
  if (!id_text) return false;
  auto id = VaultId::parse(*id_text);
  if (!id || id->to_upper() != *id_text) return false;
  vault.id = *id;
  return take(text, kWrittenPayloadStart);
}

// The members after the payload's closing quote, to the end.
bool read_written_rest(std::string_view text, NotebookVault& vault) {
  auto recovery = take_base64_member(text, ",\"recovery\":\"");
  if (!recovery) return false;
  vault.recovery = std::move(*recovery);
  if (text.starts_with(",\"sealedRecovery\":\"")) {
    vault.sealed_recovery = take_base64_member(text, ",\"sealedRecovery\":\"");
    if (!vault.sealed_recovery) return false;
  }
  const std::string version = std::to_string(kVaultVersion);
  if (!take(text, ",\"version\":") || !take(text, version) || text != "}") return false;
  vault.version = kVaultVersion;
  return true;
}

}  // namespace

std::optional<NotebookVault> read_written_vault_document(std::string_view text) {
  NotebookVault vault;
  if (!take_written_head(text, vault)) return std::nullopt;
  auto body = take_string_body(text);
  if (!body) return std::nullopt;
  reserve_large(vault.payload, body->size() / 4 * 3 + 3);
  json::EscapedBase64Decoder payload(vault.payload);
  if (!payload.feed(*body) || !payload.finish()) return std::nullopt;
  if (!read_written_rest(text, vault)) return std::nullopt;
  return vault;
}

WrittenVaultReader::WrittenVaultReader(std::uint64_t size) : payload_(vault_.payload) {
  // At most three bytes for every four characters of the file.
  if (size > kWrittenHeadSize) reserve_large(vault_.payload, static_cast<std::size_t>(size / 4 * 3 + 3));
}

bool WrittenVaultReader::fail() {
  stage_ = Stage::Failed;
  head_.clear();
  rest_.clear();
  return false;
}

bool WrittenVaultReader::feed(std::span<const std::uint8_t> part) {
  return feed_text({reinterpret_cast<const char*>(part.data()), part.size()});
}

bool WrittenVaultReader::feed_text(std::string_view part) {
  if (stage_ == Stage::Head) {
    const std::size_t n = std::min(part.size(), kWrittenHeadSize - head_.size());
    head_.append(part.substr(0, n));
    part.remove_prefix(n);
    if (head_.size() < kWrittenHeadSize) return true;
    std::string_view head(head_.data(), head_.size());
    if (!take_written_head(head, vault_) || !head.empty()) return fail();
    stage_ = Stage::Payload;
  }
  if (stage_ == Stage::Payload) {
    const auto* quote = static_cast<const char*>(std::memchr(part.data(), '"', part.size()));
    const std::size_t body = quote ? static_cast<std::size_t>(quote - part.data()) : part.size();
    if (!payload_.feed(part.substr(0, body))) return fail();
    if (!quote) return true;
    if (!payload_.finish()) return fail();
    part.remove_prefix(body + 1);
    stage_ = Stage::Rest;
  }
  if (stage_ == Stage::Rest) {
    rest_.append(part);
    return true;
  }
  return false;
}

std::optional<NotebookVault> WrittenVaultReader::finish() {
  if (stage_ != Stage::Rest || !read_written_rest(std::string_view(rest_.data(), rest_.size()), vault_)) {
    fail();
    return std::nullopt;
  }
  stage_ = Stage::Failed;  // the document is handed out once
  return std::move(vault_);
}

}  // namespace tarnix
