// The notebook window: the note list, search, tags and sort, the dates and
// version history, the reading view and the editing surface. Each concern is a
// module under notebook/; they share the page object that notebook/page.js
// makes (elements, settings, the shared state and the calls between modules).
// In the desktop application this script only defines the mount; the page
// bridge calls it once the start-up data is stored on the window.
import { createPage, timelineMark } from './notebook/page.js';
import * as notes from './notebook/notes.js';
import * as editingMode from './notebook/editing_mode.js';
import * as saving from './notebook/saving.js';
import * as noteView from './notebook/note_view.js';
import * as rows from './notebook/rows.js';
import * as rowWindow from './notebook/row_window.js';
import * as tagPanel from './notebook/tag_panel.js';
import * as navigation from './notebook/navigation.js';
import * as sort from './notebook/sort.js';
import * as history from './notebook/history.js';
import * as deleteConfirmation from './notebook/delete_confirmation.js';
import * as reading from './notebook/reading.js';
import * as imagePreview from './notebook/image_preview.js';
import * as editingSurface from './notebook/editing_surface.js';
import * as formatting from './notebook/formatting.js';
import * as lists from './notebook/lists.js';
import * as tagSuggestions from './notebook/tag_suggestions.js';
import * as attachments from './notebook/attachments.js';
import * as videoNotes from './notebook/video_notes.js';
import * as editingEvents from './notebook/editing_events.js';
import * as nativeEntry from './notebook/native_entry.js';
import * as videoPlayer from './notebook/video_player.js';
import * as recorder from './notebook/recorder.js';
import * as clicks from './notebook/clicks.js';
import * as keys from './notebook/keys.js';
import * as heldEdits from './notebook/held_edits.js';
import * as vaultFullNotice from './notebook/vault_full_notice.js';
import * as start from './notebook/start.js';

// In this order: listeners on the same element run in the order they were added.
const MODULES = [notes, editingMode, saving, noteView, rows, rowWindow, tagPanel, navigation, sort, history,
  deleteConfirmation, reading, imagePreview, editingSurface, formatting, lists, tagSuggestions, attachments,
  videoNotes, editingEvents, nativeEntry, videoPlayer, recorder, clicks, keys, heldEdits, vaultFullNotice];

const mount = () => {
  timelineMark('mount');
  const page = createPage();
  if (!page) return;
  for (const module of MODULES) module.install(page);
  timelineMark('installed');
  start.install(page);
  timelineMark('started');
};

window.__tarnixMountEditor = mount;
// A host with message handlers of its own and without the framework's page
// interface gets the editor at once; the desktop application mounts it
// through the page bridge.
if (!window.__TARNIX__ && window.webkit?.messageHandlers) mount();
