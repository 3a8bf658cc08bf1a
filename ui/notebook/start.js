// The end of the mount: the first note shown and focused, and the launch
// draft's own entry points.
// Shared state written here: selected.
//
// The page is reloaded whenever the native side has new notes for it (an
// import, a pull it could not apply, another vault). The note open then is
// kept in the page's own history entry, which outlives the reload, and is
// opened again when it still exists, also after a lock and unlock; the
// native side names a note only for the first start-up of a vault (the
// handed-over draft).

import { LARGE_NOTEBOOK, heavyBody } from './page.js';

export const install = (page) => {
  const { shared, act, el, launchDraft, section } = page;
  act.updateSortButton();
  act.renderNotes();
  // A lock's launch draft passes the kept note on to the vault's next
  // start-up, where a draft handed over at the unlock comes first.
  const kept = history.state?.openNoteID;
  const afterLock = history.state?.afterLock === true;
  if (launchDraft) {
    if (kept !== undefined) history.replaceState({ openNoteID: kept, afterLock: true }, '');
  } else if (kept !== undefined) {
    history.replaceState(null, '');
  }
  const indexOf = (id) => (typeof id === 'string' ? shared.notes.findIndex((n) => n.id === id) : -1);
  const rowOf = (id) => {
    const index = indexOf(id);
    return index >= 0 ? act.rowFor(index) : null;
  };
  const named = () => rowOf(window.notebookSelectedNoteID);
  const reopened = () => (launchDraft ? null : rowOf(kept));
  const firstRow = (afterLock ? named() ?? reopened() : reopened() ?? named()) ??
    act.rowFor(shared.listed[0]?.index);
  shared.selected = Number(firstRow.dataset.index);
  act.markResult(firstRow);
  act.revealOpened();
  // Focus before the body is in: focusing lays the page out. In a large
  // notebook, and for a body holding a picture, the body comes in the frame
  // after the rows.
  firstRow.focus({ preventScroll: true });
  const bodyLater = shared.notes.length > LARGE_NOTEBOOK || heavyBody(shared.notes[shared.selected]);
  act.showNote(shared.selected, { fresh: true, bodyLater });
  window.notebookSetSyncing(Boolean(window.notebookInitialSyncing));
  act.updateEditingAvailability();
  act.updateFormatting();
  if (launchDraft) {
    section.setAttribute('data-launch-draft', '');
    el.aside.hidden = true;
    el.notesPane.hidden = true;
    el.header.hidden = true;
    el.dates.hidden = true;
    el.newButton.hidden = true;
    el.history.hidden = true;
    section.setAttribute('aria-label', 'New note');
    const caption = el.done.querySelector('kbd');
    el.done.replaceChildren(...(caption ? [caption] : []), ' Done and open vault');
    el.body.tabIndex = 0;
    act.setEditing(true);
    const first = el.body.firstElementChild ?? el.body;
    document.getSelection()?.collapse(first, 0);
    window.notebookDraftNote = act.draftNote;
    window.notebookRestoreDraftFocus = () => {
      el.done.disabled = false;
      window.notebookSetSyncing(false);
      el.body.focus();
    };
    window.notebookMigrateLegacy = (legacyNotes, date) => JSON.stringify({
      notes: (Array.isArray(legacyNotes) ? legacyNotes : []).map((html) => act.migrate(String(html), Number(date) || Date.now())),
      sort: 'updated',
    });
  } else {
    // Called by the page bridge just before the page reloads.
    window.notebookKeepOpenNote = () => {
      const id = shared.notes[shared.selected]?.id;
      history.replaceState(typeof id === 'string' ? { openNoteID: id } : null, '');
    };
    if (shared.fromLegacy) act.persist();
  }
};
