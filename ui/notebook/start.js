// The end of the mount: the first note shown and focused, and the launch
// draft's own entry points.
// Shared state written here: selected.

import { LARGE_NOTEBOOK } from './page.js';

export const install = (page) => {
  const { shared, act, el, launchDraft, section } = page;
  act.updateSortButton();
  act.renderNotes();
  const wanted = typeof window.notebookSelectedNoteID === 'string'
    ? shared.notes.findIndex((n) => n.id === window.notebookSelectedNoteID) : -1;
  const firstRow = (wanted >= 0 ? act.rowFor(wanted) : null) ?? act.rowFor(shared.listed[0]?.index);
  shared.selected = Number(firstRow.dataset.index);
  act.markResult(firstRow);
  act.revealOpened();
  // Focus before the body is in: focusing lays the page out. In a large
  // notebook the body comes in the frame after the rows.
  firstRow.focus({ preventScroll: true });
  act.showNote(shared.selected, { fresh: true, bodyLater: shared.notes.length > LARGE_NOTEBOOK });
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
  } else if (shared.fromLegacy) {
    act.persist();
  }
};
