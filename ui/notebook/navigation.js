// Opening notes, search and moving through the list; new notes.
// Shared state written here: entries, searchPreview, searching, selected.

export const install = (page) => {
  const { shared, act, el } = page;
  const focusRow = (row, scroll = true) => {
    if (!row) return;
    if (scroll) act.revealRow(row);
    row.focus({ preventScroll: true });
  };

  const clearSearch = () => {
    shared.searching = false;
    el.search.value = '';
    shared.searchPreview = null;
    act.renderNotes();
  };

  const open = (index, focus, keepSearch) => {
    act.finishEdit();
    shared.selected = index;
    if (keepSearch) {
      act.previewResult(act.rowFor(index));
    } else {
      const leftSearch = shared.searching;
      if (leftSearch) clearSearch();
      act.showNote(index);
      const row = act.rowFor(index);
      act.markResult(row);
      // The whole list is back under the person: show where the opened note
      // sits in it, as focusing its row does.
      if (leftSearch && !focus) act.revealRow(row);
    }
    if (focus) focusRow(act.rowFor(index));
  };
  // A note the page opened by itself (a new note, a start-up) shows where it
  // sits in the list; focus stays where the caller puts it.
  const revealOpened = () => act.revealRow(act.rowFor(shared.selected));
  // Where the open note's row sits in the whole list, and whether any of it
  // is in view; none during a search, which shows its own preview.
  const openRowPlace = () => {
    const pos = shared.searching ? undefined : shared.positions.get(shared.selected);
    if (pos === undefined) return { pos, inView: false };
    const top = el.list.scrollTop;
    return { pos, inView: shared.offsets[pos] < top + el.list.clientHeight && shared.offsets[pos + 1] > top };
  };
  // After a redraw that may have moved the open note's row (a rename, an edit
  // that sorts it elsewhere, a pull): a row that was in view and moved is
  // brought into view again. A row the person had scrolled away from stays
  // where it went, and one that kept its place keeps the list as it was.
  const keepPlaceInView = (before) => {
    if (shared.searching || shared.historyOpen || !before.inView) return;
    if (shared.positions.get(shared.selected) !== before.pos) revealOpened();
  };
  const keepOpenRowInView = (redraw) => {
    const note = shared.notes[shared.selected];
    const before = openRowPlace();
    redraw();
    if (shared.notes[shared.selected] === note) keepPlaceInView(before);
  };

  const enterSearch = (noRedraw = false) => {
    if (shared.searching) return;
    act.finishEdit();
    shared.searching = true;
    shared.searchPreview = shared.shown === shared.selected ? shared.selected : null;
    act.previewResult(act.rowFor(shared.selected));
    if (!noRedraw) act.renderNotes(true);
  };
  const showSearch = () => {
    enterSearch();
    el.search.focus();
    el.search.select();
  };

  const focusNoteBody = () => {
    el.body.focus({ preventScroll: true });
    const walker = document.createTreeWalker(el.body, NodeFilter.SHOW_TEXT);
    const first = walker.nextNode() ?? el.body;
    const selection = document.getSelection();
    selection?.collapse(first, 0);
    el.body.scrollTop = 0;
    act.updateReadingCaret();
  };

  const toggleTag = (tag, panelKey) => {
    if (shared.historyOpen) act.closeHistory();
    act.finishEdit();
    const lower = tag.toLowerCase();
    const terms = act.searchTerms();
    const remaining = terms.filter((t) => t.toLowerCase() !== lower);
    if (remaining.length === terms.length) remaining.push(tag);
    el.search.value = remaining.join(' ');
    shared.searching = true;
    shared.searchPreview = null;
    act.renderNotes();
    if (panelKey !== undefined) {
      el.tagCounts.querySelector(`[data-tag="${CSS.escape(panelKey)}"]`)?.focus();
    } else {
      el.search.focus();
      const end = el.search.value.length;
      el.search.setSelectionRange(end, end);
    }
  };

  const navigationTarget = (elements, current, key, viewport) => {
    if (!elements.length) return null;
    if (key === 'Home') return elements[0];
    if (key === 'End') return elements.at(-1);
    const back = key === 'ArrowUp' || key === 'PageUp';
    let i = elements.indexOf(current);
    if (i < 0) return back ? elements.at(-1) : elements[0];
    const step = back ? -1 : 1;
    i = Math.min(elements.length - 1, Math.max(0, i + step));
    if (key === 'PageUp' || key === 'PageDown') {
      const top = current.getBoundingClientRect().top;
      const height = viewport.clientHeight;
      while (elements[i + step] && Math.abs(elements[i + step].getBoundingClientRect().top - top) < height) i += step;
    }
    return elements[i];
  };

  // Walks the listed entries rather than the drawn rows; row offsets stand
  // for the rows' top edges.
  const browseTarget = (key, current) => {
    const count = shared.listed.length;
    if (key === 'Home') return 0;
    if (key === 'End') return count - 1;
    const back = key === 'ArrowUp' || key === 'PageUp';
    if (current === undefined) return back ? count - 1 : 0;
    const step = back ? -1 : 1;
    let i = Math.min(count - 1, Math.max(0, current + step));
    if (key === 'PageUp' || key === 'PageDown') {
      const height = el.list.clientHeight;
      while (i + step >= 0 && i + step < count && Math.abs(shared.offsets[i + step] - shared.offsets[current]) < height) i += step;
    }
    return i;
  };
  const browse = (key, fromRow) => {
    act.settleList();
    if (!shared.listed.length) return;
    const from = fromRow ? Number(fromRow.dataset.index) : shared.searching ? shared.searchPreview ?? shared.selected : shared.selected;
    const target = act.rowFor(shared.listed[browseTarget(key, shared.positions.get(from))].index);
    if (!target) return;
    if (!shared.searching) {
      open(Number(target.dataset.index), false, false);
      focusRow(target);
    } else {
      act.previewResult(target);
    }
  };

  el.search.addEventListener('focus', () => enterSearch());
  el.search.addEventListener('input', () => {
    enterSearch(true);
    act.renderNotes(true);
  });
  el.search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    if (shared.searchPreview === null) return;
    open(shared.searchPreview, false, act.hasTagFilter());
    focusNoteBody();
  });

  const newNote = () => {
    if (shared.editingBlocked) return;
    act.finishEdit();
    shared.notes.push(act.blankNote());
    shared.entries = null;
    open(shared.notes.length - 1, false, false);
    act.renderNotes();
    revealOpened();
    act.setEditing(true);
    if (shared.editing) el.titleInput.focus();
    act.persist();
  };
  el.newButton.addEventListener('click', newNote);
  el.browseButton.addEventListener('click', () => focusRow(act.rowFor(shared.selected) ?? act.rowFor(shared.listed[0]?.index)));
  el.edit.addEventListener('click', () => act.setEditing(true));

  Object.assign(act, { focusRow, clearSearch, open, revealOpened, openRowPlace, keepPlaceInView, keepOpenRowInView, showSearch, focusNoteBody, toggleTag, navigationTarget, browse, newNote });
};
