// The label texts are part of the stored formats: these pins must never change.
#include "core/labels.hpp"

#include <gtest/gtest.h>

#include "core/vault/vault_labels.hpp"
#include "test_support.hpp"

namespace tarnix {
namespace {

using testing::id_of;

// A row pairs a built label with its text spelled out by hand and its byte length, so an edit that
// changes a label's length has to be made in both columns before the test passes again.
TEST(Labels, GoldenTexts) {
  // The id goes in with upper-case digits and the rows expect lower-case ones. It always takes 36
  // characters with its hyphens, so the 22-character payload prefix gives a label of 22 + 36 = 58
  // bytes.
  const auto a = id_of("00010203-0405-0607-0809-0A0B0C0D0E0F");
  const auto b = id_of("f0e0d0c0-b0a0-4090-8070-605040302010");
  struct Case {
    std::string text;
    std::string_view expected;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {payload_label(a), "tarnixleaf-payload-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 58},
      {recovery_label(a), "tarnixleaf-recovery-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 59},
      {recovery_backup_label(a), "tarnixleaf-recovery-backup-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 66},
      {recovery_salt_label(a), "tarnixleaf-rk-salt:00010203-0405-0607-0809-0a0b0c0d0e0f", 55},
      {recovery_info_label(a), "tarnixleaf-recovery-key-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 63},
      {fingerprint_label(a), "tarnixleaf-fingerprint-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 62},
      {pin_slot_label(false, a), "tarnixleaf-pin-main-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 59},
      {pin_slot_label(true, a), "tarnixleaf-pin-decoy-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 60},
      {std::string(labels::kDecoyAdminSalt), "tarnixleaf-decoy-admin-salt-v1", 30},
      {decoy_admin_info_label(a), "tarnixleaf-decoy-admin-key-v1:00010203-0405-0607-0809-0a0b0c0d0e0f", 66},
      {decoy_admin_aad(a, b),
       "tarnixleaf-decoy-admin-wrap-v1:00010203-0405-0607-0809-0a0b0c0d0e0f:f0e0d0c0-b0a0-4090-8070-"
       "605040302010",
       104},
      {std::string(labels::kDummyPinSalt), "tarnixleaf-dummy", 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected);
    EXPECT_EQ(c.text.size(), c.length) << c.expected;
  }
  // Every label differs from every other.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Starting j past i keeps a row from meeting itself: 12 rows give 66 pairs. Two equal labels
    // would let a value made for one purpose pass for another.
    for (std::size_t j = i + 1; j < cases.size(); ++j) EXPECT_NE(cases[i].text, cases[j].text);
  }
}

// Braces, missing hyphens and upper-case digits in the input leave no trace in the output, which
// is lower case in groups of 8-4-4-4-12.
TEST(Labels, FormatVaultId) {
  EXPECT_EQ(format_vault_id(id_of("000102030405060708090a0b0c0d0e0f")),
            "00010203-0405-0607-0809-0a0b0c0d0e0f");
  EXPECT_EQ(format_vault_id(id_of("{ABCDEFAB-CDEF-ABCD-EFAB-CDEFABCDEFAB}")),
            "abcdefab-cdef-abcd-efab-cdefabcdefab");
}

}  // namespace
}  // namespace tarnix
