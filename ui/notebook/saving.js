// Saving: applying the editor to the open note, typing saves, the launch draft.
// Shared state written here: entries, originalVersionArchived, saveTimer.

import { applyVersionRule, setNoteDevice } from './note_data.js';
import { bodyHtmlParts, sameText } from './body_html.js';
import { timelineMark } from './page.js';

export const install = (page) => {
  const { shared, act, currentDevice, el, launchDraft, post } = page;
  const persist = () => {
    post('save', { notes: shared.notes, sort: shared.sortOrder });
  };

  // The caret guard after an inline code span never reaches storage.
  const editorHtml = () => bodyHtmlParts(el.body, (html) => html.replaceAll('</code>\u200b', '</code>'));

  // Applies the editor to the open note; true when the note changed.
  const saveNote = (shouldPersist = true) => {
    const note = shared.notes[shared.selected];
    if (!note) return false;
    timelineMark('save:begin');
    const title = launchDraft ? '' : el.titleInput.value;
    // Compared by its parts: a body holding a large picture is never read
    // whole here (see body_html.js).
    const { html: body, parts } = editorHtml();
    if (title === note.title && sameText(note.body, parts)) return false;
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
    // The body's parts go with it to the save protocol, which names its
    // pictures from them without searching the body.
    if (shouldPersist && !launchDraft) post('saveNote', { note, sort: shared.sortOrder, bodyParts: parts });
    timelineMark('save:posted');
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
