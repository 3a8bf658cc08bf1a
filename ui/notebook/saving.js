// Saving: applying the editor to the open note, typing saves, the launch draft.
// Shared state written here: entries, originalVersionArchived, saveTimer.

import { applyVersionRule, setNoteDevice } from './note_data.js';
import { bodyHtml } from './body_html.js';

export const install = (page) => {
  const { shared, act, currentDevice, el, launchDraft, post } = page;
  const persist = () => {
    post('save', { notes: shared.notes, sort: shared.sortOrder });
  };

  // The caret guard after an inline code span never reaches storage.
  const editorHtml = () => bodyHtml(el.body, (html) => html.replaceAll('</code>\u200b', '</code>'));

  // Applies the editor to the open note; true when the note changed.
  const saveNote = (shouldPersist = true) => {
    const note = shared.notes[shared.selected];
    if (!note) return false;
    const title = launchDraft ? '' : el.titleInput.value;
    const body = editorHtml();
    if (title === note.title && body === note.body) return false;
    note.title = title;
    note.body = body;
    note.updated = Date.now();
    if (shared.originalVersion) {
      const before = shared.originalVersionArchived;
      shared.originalVersionArchived = applyVersionRule(note, shared.originalVersion, before, currentDevice);
      act.trackVersion(note, shared.originalVersion, before, shared.originalVersionArchived);
    } else {
      setNoteDevice(note, currentDevice);
    }
    act.showNoteDates(note);
    if (shouldPersist && !launchDraft) post('saveNote', { note, sort: shared.sortOrder });
    return true;
  };
  const flushTyping = (shouldPersist = true) => {
    if (shared.saveTimer === null) return false;
    clearTimeout(shared.saveTimer);
    shared.saveTimer = null;
    saveNote(shouldPersist);
    return true;
  };
  const queueTypingSave = () => {
    clearTimeout(shared.saveTimer);
    shared.saveTimer = setTimeout(() => flushTyping(), 500);
  };
  // Structural edits save at once and redraw the list.
  const saveStructure = () => {
    saveNote();
    shared.entries = null;
    act.keepOpenRowInView(act.renderNotes);
  };

  const draftNote = () => {
    clearTimeout(shared.saveTimer);
    shared.saveTimer = null;
    saveNote(false);
    const filled = el.body.textContent.trim() !== '' ||
      el.body.querySelector('img, hr, video, [data-attachment]') !== null;
    return filled ? shared.notes[0] : null;
  };
  const handOverDraft = () => {
    if (shared.editingBlocked) return;
    const note = draftNote();
    window.notebookSetSyncing(false, true);
    el.done.disabled = true;
    post('openLibrary', { note });
  };

  Object.assign(act, { persist, saveNote, flushTyping, queueTypingSave, saveStructure, draftNote, handOverDraft });
};
