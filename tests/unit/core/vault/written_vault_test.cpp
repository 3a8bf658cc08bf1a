// Reading the written layout of a vault document in parts, as a large file
// is read a bit at a time.
#include "core/vault/written_vault.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/text_bytes.hpp"
#include "core/vault/vault.hpp"

namespace tarnix {
namespace {

// The text fed in parts of `part` bytes (the whole at once for 0).
std::optional<NotebookVault> read_in_parts(std::string_view text, std::size_t part) {
  WrittenVaultReader reader(text.size());
  if (part == 0) part = text.size() + 1;
  for (std::size_t at = 0; at < text.size(); at += part) {
    if (!reader.feed(text_bytes(text.substr(at, part)))) return std::nullopt;
  }
  return reader.finish();
}

std::vector<NotebookVault> sample_vaults() {
  const VaultKey key = new_vault_key();
  std::vector<NotebookVault> vaults;
  for (const std::size_t size : {0, 1, 2, 100, 70000}) {
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
    vaults.push_back(create_vault_with_new_phrase(payload, key)->vault);
  }
  NotebookVault no_backup = vaults.back();
  no_backup.sealed_recovery.reset();
  vaults.push_back(no_backup);
  return vaults;
}

TEST(WrittenVaultReader, ReadsTheWrittenLayoutWhereverThePartsAreCut) {
  for (const NotebookVault& vault : sample_vaults()) {
    SCOPED_TRACE(vault.payload.size());
    const std::string text = encode_vault_document(vault).value();
    ASSERT_EQ(read_written_vault_document(text), vault);
    for (const std::size_t part : {0, 1, 2, 3, 5, 55, 56, 57, 4096, 65536}) {
      SCOPED_TRACE(part);
      EXPECT_EQ(read_in_parts(text, part), vault);
    }
    // The payload's text cut at each place near its start and end.
    const std::size_t body = text.find("\"payload\":\"") + 11;
    const std::size_t end = text.find('"', body);
    for (const std::size_t cut : {body - 1, body, body + 1, body + 2, end - 2, end - 1, end, end + 1}) {
      WrittenVaultReader reader(text.size());
      ASSERT_TRUE(reader.feed(text_bytes(std::string_view(text).substr(0, cut))));
      ASSERT_TRUE(reader.feed(text_bytes(std::string_view(text).substr(cut))));
      EXPECT_EQ(reader.finish(), vault) << cut;
    }
  }
}

// Whatever the whole-text reader leaves to the general reader, read in parts
// is left to it too.
TEST(WrittenVaultReader, RefusesWhatTheWholeTextReaderRefuses) {
  const NotebookVault vault = sample_vaults()[4];
  const std::string good = encode_vault_document(vault).value();
  const std::size_t body = good.find("\"payload\":\"") + 11;
  const auto replaced = [&](std::size_t at, std::size_t n, std::string_view with) {
    std::string text = good;
    text.replace(at, n, with);
    return text;
  };
  std::string unescaped = good;
  unescaped.erase(unescaped.find("\\/"), 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"damaged payload", replaced(good.size() / 2, 8, "!!!!!!!!")},
      {"space in the payload", replaced(body + 100, 0, " ")},
      {"escaped quote in the payload", replaced(body + 100, 0, "\\\"")},
      {"payload cut short", good.substr(0, good.size() / 2)},
      {"trailing new line", good + "\n"},
      {"leading space", " " + good},
      {"lower-case id", replaced(7, 36, vault.id.to_lower())},
      {"wrong version", replaced(good.size() - 2, 1, "2")},
      {"no closing brace", good.substr(0, good.size() - 1)},
      {"head only", good.substr(0, body)},
      {"empty", ""},
      {"padding moved", replaced(good.find("=\""), 1, "") + "="},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ASSERT_NE(text, good);
    EXPECT_EQ(read_written_vault_document(text), std::nullopt);
    for (const std::size_t part : {0, 1, 3, 64, 4096})
      EXPECT_EQ(read_in_parts(text, part), std::nullopt) << part;
  }
  // Slashes unescaped are left to the general reader by neither.
  EXPECT_EQ(read_in_parts(unescaped, 7), read_written_vault_document(unescaped));
  ASSERT_TRUE(read_written_vault_document(unescaped));
}

}  // namespace
}  // namespace tarnix
