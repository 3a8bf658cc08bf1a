// Entry points the native side calls (window.notebook…): reload and pull
// checks, closing, pending edits, synced notes and the syncing state.
// Shared state written here: editingBlocked, entries, searchPreview, selected, shown.

import { cleanDevice } from './note_data.js';

export const install = (page) => {
  const { shared, act, el, inBody, rootContainer } = page;
  let pausedRange = null;
  let closingFocus = null;
  let closing = false;
  window.notebookCanReload = () => !shared.editing;
  window.notebookBeginPull = () => {
    if (shared.editing) return false;
    window.notebookSetSyncing(true, true);
    return true;
  };
  window.notebookSetClosing = (flag) => {
    const wanted = Boolean(flag);
    if (wanted === closing) return;
    closing = wanted;
    rootContainer.inert = wanted;
    if (wanted) {
      closingFocus = document.activeElement;
    } else {
      const target = closingFocus?.isConnected && closingFocus !== document.body ? closingFocus : el.edit;
      closingFocus = null;
      target.focus();
    }
  };
  // The whole notebook as a full save carries it: the bridge sends it again
  // after a save of the page failed.
  window.notebookSnapshot = () => ({ notes: shared.notes, sort: shared.sortOrder });
  window.notebookPendingEdits = () => {
    if (shared.saveTimer === null) return null;
    act.flushTyping(false);
    return { notes: shared.notes, sort: shared.sortOrder };
  };

  window.notebookApplySyncedNotes = (incoming) => {
    if (shared.editing || !Array.isArray(incoming)) return false;
    if (el.imagePreview.open) act.closeImagePreview();
    const focused = document.activeElement;
    const focusedRowNote = act.isRow(focused) ? shared.notes[Number(focused.dataset.index)]?.id : undefined;
    const boxes = () => [...el.body.querySelectorAll('input.checklist-box')];
    const boxPosition = boxes().indexOf(focused);
    const selectedID = shared.notes[shared.selected]?.id;
    const previewID = shared.searchPreview !== null ? shared.notes[shared.searchPreview]?.id : undefined;
    const wasHistory = shared.historyOpen;
    const shownEntry = act.shownVersion();
    const scroll = el.body.scrollTop;
    const openRow = act.openRowPlace();
    act.closeDeleteConfirmation();
    shared.notes.splice(0, shared.notes.length, ...incoming.filter((n) => n && typeof n === 'object'));
    if (shared.notes.length === 0) shared.notes.push(act.blankNote());
    const indexOf = (id) => (typeof id === 'string' ? shared.notes.findIndex((n) => n.id === id) : -1);
    const survived = indexOf(selectedID) >= 0;
    shared.selected = survived ? indexOf(selectedID) : 0;
    const preview = indexOf(previewID);
    shared.searchPreview = preview >= 0 ? preview : null;
    shared.entries = null;
    if (wasHistory) {
      act.renderHistory();
      const history = Array.isArray(shared.notes[shared.selected].history) ? shared.notes[shared.selected].history : [];
      let position = -1;
      if (survived && shownEntry) {
        const same = (v, strict) => v && v.date === shownEntry.date && v.title === shownEntry.title &&
          v.body === shownEntry.body && (!strict || cleanDevice(v.device) === cleanDevice(shownEntry.device));
        position = history.findIndex((v) => same(v, true));
        if (position < 0) position = history.findIndex((v) => same(v, false));
      }
      const focusList = !focused?.isConnected || el.versions.contains(focused);
      act.selectVersion(position, focusList);
    } else {
      act.showNote(shared.searching && shared.searchPreview !== null ? shared.searchPreview : shared.selected);
    }
    act.renderNotes();
    act.updateEditingAvailability();
    if (survived) el.body.scrollTop = scroll;
    if (focusedRowNote !== undefined) {
      (act.rowFor(indexOf(focusedRowNote)) ?? act.rowFor(shared.selected))?.focus({ preventScroll: true });
    } else if (boxPosition >= 0 && !shared.historyOpen) {
      (boxes()[boxPosition] ?? act.rowFor(shared.selected))?.focus({ preventScroll: true });
    } else if (!shared.historyOpen && !focused?.isConnected) {
      act.rowFor(shared.selected)?.focus({ preventScroll: true });
    }
    // The open note went with the pull and another one is open now: show
    // where it sits. (A search keeps showing its preview; the history pane
    // shows the note's row once it closes.)
    if (!survived && !shared.searching && !shared.historyOpen) act.revealOpened();
    else if (survived) act.keepPlaceInView(openRow);
    return true;
  };

  window.notebookApplyBackgroundSyncedNotes = (incoming) => {
    if (!Array.isArray(incoming)) return { status: 'failed' };
    if (!shared.editing) return { status: window.notebookApplySyncedNotes(incoming) ? 'applied' : 'deferred' };
    const active = shared.notes[shared.selected];
    const activeID = typeof active?.id === 'string' ? active.id : null;
    const rebuilt = [];
    let placed = false;
    for (const item of incoming) {
      if (!item || typeof item !== 'object') continue;
      if (activeID !== null && item.id === activeID) {
        if (!placed) rebuilt.push(active);
        placed = true;
      } else {
        rebuilt.push(item);
      }
    }
    if (!placed && active) rebuilt.push(active);
    shared.notes.splice(0, shared.notes.length, ...rebuilt);
    if (shared.notes.length === 0) shared.notes.push(act.blankNote());
    shared.selected = Math.max(0, shared.notes.indexOf(active));
    shared.shown = shared.selected;
    shared.searchPreview = null;
    shared.entries = null;
    act.renderNotes();
    return { status: 'partial', activeID };
  };

  // Notes added by native scripts and the bridge's events.
  window.notebookSetSyncing = (syncing, blockEditing = syncing) => {
    el.syncProgress.hidden = !syncing;
    const blocked = Boolean(blockEditing);
    if (blocked === shared.editingBlocked) return;
    const selection = document.getSelection();
    if (blocked && shared.editing && el.body.contains(document.activeElement) && selection?.rangeCount &&
      inBody(selection.getRangeAt(0).commonAncestorContainer)) {
      pausedRange = selection.getRangeAt(0).cloneRange();
    }
    shared.editingBlocked = blocked;
    if (blocked) act.hideTagSuggestions();
    act.updateEditingAvailability();
    if (blocked && el.deleteDialog.open) el.deleteCancel.focus();
    if (blocked) return;
    const range = pausedRange;
    pausedRange = null;
    const focused = document.activeElement;
    if (shared.editing && range && inBody(range.startContainer) && inBody(range.endContainer) &&
      (el.body.contains(focused) || focused === null || focused === document.body)) {
      el.body.focus({ preventScroll: true });
      selection.removeAllRanges();
      selection.addRange(range);
    }
  };
};
