#include "desktop/page_protocol/vault_payload_check.hpp"
#include "tests/support/bytes.hpp"

#include <gtest/gtest.h>

namespace tarnix::desktop {
namespace {

using testing::bytes;

struct PayloadCase {
  const char* name;
  std::string_view payload;
  bool passes;
};

class VaultPayloadCheck : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(VaultPayloadCheck, AcceptsTheFourFormsOnly) {
  auto checked = check_vault_payload(bytes(GetParam().payload));
  EXPECT_EQ(checked.has_value(), GetParam().passes);
  if (!checked) {
    EXPECT_EQ(checked.error(), "Invalid vault payload structure.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VaultPayloadCheck,
    ::testing::Values(PayloadCase{"zero_bytes", "", true},
                      PayloadCase{"notebook_state", R"({"notes":[],"sort":"updated"})", true},
                      PayloadCase{"notebook_state_array", R"([[],"updated"])", true},
                      PayloadCase{"legacy_payload", R"({"legacyNotes":["a"],"legacyDate":1})", true},
                      PayloadCase{"list_of_texts", R"(["a","b"])", true},
                      PayloadCase{"empty_list", "[]", true}, PayloadCase{"white_space_only", " ", false},
                      PayloadCase{"duplicate_member", R"({"notes":[],"sort":"a","sort":"a"})", false},
                      PayloadCase{"other_object", R"({"a":1})", false}, PayloadCase{"number", "1", false},
                      PayloadCase{"text_after", R"(["a"] x)", false}, PayloadCase{"not_json", "\xff", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnix::desktop
