/*
 * Finds a vault id by comparing the two ends of a file with fixed text, without parsing JSON. The
 * opening and the closing must both match the written layout; a mismatch gives nullopt, not an
 * error.
 */
#include "core/vault/vault_ends.hpp"

#include <string>
#include <string_view>

#include "core/vault/vault.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kIdStart = R"({"id":")";
constexpr std::string_view kIdEnd = R"(","payload":")";
constexpr std::size_t kIdLength = 36;

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<VaultId> vault_id_from_ends(std::span<const std::uint8_t> head,
                                          std::span<const std::uint8_t> tail) {
  const std::string_view start = text_of(head);
  if (!start.starts_with(kIdStart)) return std::nullopt;
  const std::string_view rest = start.substr(kIdStart.size());
  // The length is tested first because substr throws when its start lies past the end.
  if (rest.size() < kIdLength + kIdEnd.size() || rest.substr(kIdLength, kIdEnd.size()) != kIdEnd) {
    return std::nullopt;
  }
  const std::string_view id_text = rest.substr(0, kIdLength);
  auto id = VaultId::parse(id_text);
  // Comparing with the id written back admits only the upper-case spelling.
  if (!id || id->to_upper() != id_text) return std::nullopt;

  // The last member: the current version, after a string member's closing quote.
  const std::string end = R"(","version":)" + std::to_string(kVaultVersion) + "}";
  if (!text_of(tail).ends_with(end)) return std::nullopt;
  return *id;
}

}  // namespace tarnix
