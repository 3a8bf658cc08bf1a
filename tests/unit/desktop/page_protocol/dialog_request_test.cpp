/*
 * Checks the exact JSON text that dialog requests are written as, and which requests count as
 * protected. A table pairs each request with its expected text and flag; one loop writes the
 * request through text_of and compares both. Further tests cover the kind names, the envelope that
 * puts an id in front of a request, and the separate camera frame event. The comparisons are on
 * whole strings, so member order, spacing and the choice between null and an empty value are all
 * part of the contract.
 */
#include "desktop/page_protocol/dialog_request.hpp"

#include <gtest/gtest.h>

#include "desktop/page_protocol/camera_events.hpp"
#include "desktop/page_protocol/settings_view.hpp"

namespace tarnix::desktop {
namespace {

// Starts from an empty string, so the result holds the text of this one request and nothing else.
std::string text_of(const DialogRequest& request) {
  std::string out;
  write_dialog_request_json(request, out);
  return out;
}

// Fills the config for the "configureS3 existing" case. The expected JSON carries the access key
// id from here, while a saved secret shows up only as the hasSavedSecret flag.
S3SyncConfig sample_config() {
  S3SyncConfig c;
  c.endpoint = "http://127.0.0.1:4569";
  c.region = "auto";
  c.bucket = "notes";
  c.prefix = "p/";
  c.path_style = true;
  c.access_key_id = "AK";
  return c;
}

// The name is printed on failure and may add a word to the kind, as in "login" against
// "chooseVaultId none", so it is not compared with the JSON.
struct GoldenCase {
  const char* name;
  DialogRequest request;
  const char* json;
  bool is_protected;
};

TEST(DialogRequestJson, EveryKindInMemberOrderWithNulls) {
  // An absent optional is written as null, an empty string as "" and an empty list as []. Member
  // order is fixed by the writer, not by the struct: UsageNotice is filled with fraction 0.5
  // first, but the JSON puts it after title, breakdown and warning. Vault ids keep their given
  // order, "b" before "a". Where a kind appears twice, both rows have the same protected flag.
  const GoldenCase cases[] = {
      {"setupVault", SetupVaultDialog{true}, R"({"kind":"setupVault","hasLegacyNotes":true})", false},
      {"login", LoginDialog{true, false}, R"({"kind":"login","biometricAvailable":true,"isMacos":false})",
       true},
      {"setupMainPin", SetupMainPinDialog{true}, R"({"kind":"setupMainPin","isLegacyUpgrade":true})", true},
      {"setupDecoyVault", SetupDecoyVaultDialog{}, R"({"kind":"setupDecoyVault"})", true},
      {"setupBiometricTarget", SetupBiometricTargetDialog{true, false},
       R"({"kind":"setupBiometricTarget","hasDecoy":true,"isMacos":false})", false},
      {"recoveryEntry", RecoveryEntryDialog{"Recover", "Type it", "Unlock", true},
       R"({"kind":"recoveryEntry","title":"Recover","subtitle":"Type it","actionTitle":"Unlock","verifyOnly":true})",
       true},
      {"syncSettingsOverview empty", SyncSettingsOverviewDialog{},
       R"({"kind":"syncSettingsOverview","isS3":false,"bucket":"","prefix":"","endpoint":"","statusMessage":null,)"
       R"("usage":null,"instantSync":null})",
       false},
      {"syncSettingsOverview full",
       SyncSettingsOverviewDialog{true, "b", "p", "e", "Synced", UsageNotice{0.5, "T", "B", "", "ok"},
                                  InstantSyncView{true, "", "wss://d", std::nullopt, "On"}},
       R"({"kind":"syncSettingsOverview","isS3":true,"bucket":"b","prefix":"p","endpoint":"e","statusMessage":"Synced",)"
       R"("usage":{"title":"T","breakdown":"B","warning":"","fraction":0.5,"severity":"ok"},)"
       R"("instantSync":{"enabled":true,"customUrl":"","defaultUrl":"wss://d","invalidUrl":null,"statusText":"On"}})",
       false},
      {"confirmDisconnectSync", ConfirmDisconnectSyncDialog{true},
       R"({"kind":"confirmDisconnectSync","isMacos":true})", false},
      {"joinSyncChoice", JoinSyncChoiceDialog{}, R"({"kind":"joinSyncChoice"})", false},
      {"configureS3 new", ConfigureS3Dialog{std::nullopt, false},
       R"({"kind":"configureS3","initialConfig":null,"hasSavedSecret":false})", true},
      {"configureS3 existing", ConfigureS3Dialog{sample_config(), true},
       R"({"kind":"configureS3","initialConfig":{"endpoint":"http://127.0.0.1:4569","region":"auto","bucket":"notes",)"
       R"("prefix":"p/","pathStyle":true,"accessKeyId":"AK"},"hasSavedSecret":true})",
       true},
      {"chooseVaultId", ChooseVaultIdDialog{{"b", "a"}}, R"({"kind":"chooseVaultId","vaultIds":["b","a"]})",
       false},
      {"chooseVaultId none", ChooseVaultIdDialog{}, R"({"kind":"chooseVaultId","vaultIds":[]})", false},
      {"importPairingQr", ImportPairingQrDialog{true}, R"({"kind":"importPairingQr","cameraAvailable":true})",
       false},
      {"enterPairingPin", EnterPairingPinDialog{}, R"({"kind":"enterPairingPin","errorMessage":null})", true},
      {"enterPairingPin error", EnterPairingPinDialog{"Wrong PIN"},
       R"({"kind":"enterPairingPin","errorMessage":"Wrong PIN"})", true},
      {"confirmReplaceVault", ConfirmReplaceVaultDialog{true, "AA", "BB", false, true, false},
       R"({"kind":"confirmReplaceVault","restoringPrevious":true,"openFingerprint":"AA","incomingFingerprint":"BB",)"
       R"("hasPreviousVault":false,"keepsSync":true,"hadSync":false})",
       false},
      {"syncDetachedNotice", SyncDetachedNoticeDialog{}, R"({"kind":"syncDetachedNotice"})", false},
      {"notice", NoticeDialog{"Oops", "It \"broke\"", true},
       R"({"kind":"notice","title":"Oops","message":"It \"broke\"","isError":true})", false},
  };
  for (const GoldenCase& c : cases) {
    EXPECT_EQ(text_of(c.request), c.json) << c.name;
    EXPECT_EQ(dialog_request_is_protected(c.request), c.is_protected) << c.name;
  }
}

// Takes the first kind of the table and its last two. If names are matched to alternatives by
// position, an insertion without its name shifts the late ones, which these two would reveal.
TEST(DialogRequestJson, KindNamesFollowTheVariantOrder) {
  EXPECT_EQ(dialog_request_kind(SetupVaultDialog{}), "setupVault");
  EXPECT_EQ(dialog_request_kind(SyncDetachedNoticeDialog{}), "syncDetachedNotice");
  EXPECT_EQ(dialog_request_kind(NoticeDialog{}), "notice");
}

TEST(DialogRequestJson, EnvelopeCarriesIdThenRequest) {
  std::string out;
  // The id is the largest unsigned 64-bit value, 2^64 - 1. Passing through a double would round it
  // to 18446744073709551616, so the exact digits show that it is written as an integer.
  write_dialog_envelope_json(DialogEnvelope{18446744073709551615ULL, JoinSyncChoiceDialog{}}, out);
  EXPECT_EQ(out, R"({"id":18446744073709551615,"request":{"kind":"joinSyncChoice"}})");
}

TEST(CameraFrameEventJson, OneMember) {
  std::string out;
  write_camera_frame_event_json(CameraFrameEvent{"data:image/jpeg;base64,AA=="}, out);
  // The slash in the data URL must stay unescaped, although JSON would also allow it with a
  // backslash.
  EXPECT_EQ(out, R"({"dataUrl":"data:image/jpeg;base64,AA=="})");
}

}  // namespace
}  // namespace tarnix::desktop
