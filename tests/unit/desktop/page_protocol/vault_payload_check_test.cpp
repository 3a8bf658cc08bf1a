/*
 * Runs check_vault_payload over a table of payload texts, one test per row, and compares its
 * verdict with the row's; a refusal must carry the same message whatever was wrong with the
 * payload.
 */
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "tests/support/bytes.hpp"

#include <gtest/gtest.h>

namespace tarnix::desktop {
namespace {

using testing::bytes;

struct VaultPayloadCase {
  const char* name;
  std::string_view payload;
  bool passes;
};

class VaultPayloadCheck : public ::testing::TestWithParam<VaultPayloadCase> {};

TEST_P(VaultPayloadCheck, AcceptsTheFourFormsOnly) {
  auto checked = check_vault_payload(bytes(GetParam().payload));
  EXPECT_EQ(checked.has_value(), GetParam().passes);
  if (!checked) {
    EXPECT_EQ(checked.error(), "Invalid vault payload structure.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VaultPayloadCheck,
    ::testing::Values(VaultPayloadCase{"zero_bytes", "", true},
                      VaultPayloadCase{"notebook_state", R"({"notes":[],"sort":"updated"})", true},
                      VaultPayloadCase{"notebook_state_array", R"([[],"updated"])", true},
                      VaultPayloadCase{"legacy_payload", R"({"legacyNotes":["a"],"legacyDate":1})", true},
                      VaultPayloadCase{"list_of_texts", R"(["a","b"])", true},
                      VaultPayloadCase{"empty_list", "[]", true}, VaultPayloadCase{"white_space_only", " ", false},
                      VaultPayloadCase{"duplicate_member", R"({"notes":[],"sort":"a","sort":"a"})", false},
                      VaultPayloadCase{"other_object", R"({"a":1})", false}, VaultPayloadCase{"number", "1", false},
                      VaultPayloadCase{"text_after", R"(["a"] x)", false}, VaultPayloadCase{"not_json", "\xff", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnix::desktop
