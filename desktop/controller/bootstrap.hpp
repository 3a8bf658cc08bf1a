#pragma once
// The editor's start-up data: one snapshot of the controller taken each time
// the notebook page loads.
#include <string>

#include "core/records/notebook_state.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/page_protocol/editor_bootstrap.hpp"

namespace tarnix::desktop {

// Copies what it needs under one short hold of the main lock; reading and
// sanitizing the notes, the platform questions and the preferences read run
// outside it. Re-applies the menu state as a side effect, and hands the note
// to open over once (it is cleared). Never fails. The vault's notes, when a
// vault is open and not in launch-draft mode: the text written ahead at the
// install when there is one (taken), else read from the notebook text.
EditorBootstrap build_editor_bootstrap(Controller& controller);

// The start-up reply's text before its notes, for an opened vault: notes
// written ahead begin with it, so that the reply is made around them in place.
std::string startup_reply_head();

// "initialNotes" for a notebook read from the open vault's payload (ids
// given), written ahead of the page's start-up. Blocking: it sanitizes every
// body; run it on the blocking pool.
std::string write_startup_notes(const Controller& controller, const NotebookState& notebook);

// The start-up notes an unlock hands the install: the start-up reply's head
// (startup_reply_head) and the notes written from `notebook` after it. The
// payload's text goes to the install as it is, not copied. Blocking, as
// write_startup_notes.
std::string write_startup_reply_notes(const Controller& controller, const NotebookState& notebook);

}  // namespace tarnix::desktop
