// The note list from the start-up data (or a first note), and each note's
// text for search and tags.
// Shared state written here: fromLegacy, notes, sortOrder.

import { SORTS, buildNoteText, newNoteID, setNoteDevice } from './note_data.js';
import { readNoteBody, serialize } from './body_reader.js';

export const install = (page) => {
  const { shared, act, currentDevice, launchDraft } = page;
  const blankNote = () => {
    const now = Date.now();
    const note = { id: newNoteID(), title: '', body: '<p><br></p>', created: now, updated: now };
    setNoteDevice(note, currentDevice);
    return note;
  };
  const migrate = (html, time) => {
    const fragment = readNoteBody(html);
    let title = '';
    const first = fragment.firstElementChild;
    if (first && first.localName === 'h1') {
      title = first.textContent.trim();
      first.remove();
    }
    return { id: newNoteID(), title, body: serialize(fragment), created: time, updated: time };
  };
  const initial = window.initialNotes && typeof window.initialNotes === 'object' ? window.initialNotes : null;
  if (launchDraft) {
    shared.notes = [blankNote()];
  } else if (initial && Array.isArray(initial.legacyNotes)) {
    const date = typeof initial.legacyDate === 'number' ? initial.legacyDate : Date.now();
    shared.notes = initial.legacyNotes.map((html) => migrate(String(html), date));
    shared.fromLegacy = true;
  } else if (initial && Array.isArray(initial.notes)) {
    shared.notes = initial.notes.filter((n) => n && typeof n === 'object');
  } else {
    const now = Date.now();
    shared.notes = [{ id: newNoteID(), title: 'Welcome to Notebook',
      body: '<p>Start a new note with <strong>⌘ N</strong>, or press <strong>E</strong> to edit this one.</p>',
      created: now, updated: now }];
    setNoteDevice(shared.notes[0], currentDevice);
  }
  if (shared.notes.length === 0) shared.notes.push(blankNote());
  shared.sortOrder = SORTS.includes(initial?.sort) ? initial.sort : 'updated';

  const textCache = new WeakMap();
  const noteText = (item) => {
    const html = typeof item.body === 'string' ? item.body : '';
    const cached = textCache.get(item);
    if (cached && cached.html === html) return cached;
    const videoName = item.video && typeof item.video.name === 'string' ? item.video.name : '';
    const built = buildNoteText(html, videoName);
    textCache.set(item, built);
    return built;
  };

  // Whether the note's text is read and current.
  const hasNoteText = (item) => textCache.get(item)?.html === (typeof item.body === 'string' ? item.body : '');

  Object.assign(act, { blankNote, migrate, noteText, hasNoteText });
};
