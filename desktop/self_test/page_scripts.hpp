#pragma once
// The self-test's page scripts, embedded at build time from
// desktop/self_test/scripts/*.js. Each is the body of an async function.
#include <string_view>

namespace tarnix::desktop {

extern const std::string_view k_script_launch_draft_pass1;
extern const std::string_view k_script_launch_draft_pass2;
extern const std::string_view k_script_window_probe;
extern const std::string_view k_script_upload_edit_prepare;
extern const std::string_view k_script_background_sync_edit;
extern const std::string_view k_script_modal_dialog_keys;
extern const std::string_view k_script_video_legacy_inline;
extern const std::string_view k_script_video_create;
extern const std::string_view k_script_video_page;
extern const std::string_view k_script_video_stream;
extern const std::string_view k_script_video_record;
extern const std::string_view k_script_editor_smoke;
extern const std::string_view k_script_checklist_setup;
extern const std::string_view k_script_checklist_reading_keys;
extern const std::string_view k_script_checklist_box_keys;

}  // namespace tarnix::desktop
