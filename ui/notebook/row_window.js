// The row window: only rows near the visible part of the list are in the
// page, placed at measured offsets; and drawing the list for the search.
// Shared state written here: entries, listed, offsets.

import { isTagTerm, isVideoFilter } from './note_data.js';
import { afterFrame, timelineMark } from './page.js';

export const install = (page) => {
  const { shared, act, displayTitle, el } = page;
  // Only the rows in and near the visible part of the list are in the
  // page; the rest of the list is the listed entries. Rows sit at measured
  // (or, until drawn once, estimated) offsets inside one box whose height is
  // the whole list's, so the scroll bar stays true.

  let listedExcerpts = []; // made when drawn: undefined until then
  let listedTerms = [];
  const notePositions = new Map(); // note record -> position in the list
  let rowHeights = new WeakMap(); // note record -> drawn height and gap
  let measuredSum = 0;
  let measuredCount = 0;
  let rowGap = null;
  let measuredWidth = null; // the list's width when the heights were measured
  // Rows drawn beyond each edge of the visible part. A new list draws only a
  // few at once, so its first frame comes soon, and the rest after it.
  const EXTRA_ROWS = 60;
  const FIRST_EXTRA_ROWS = 8;
  let extraRows = EXTRA_ROWS;
  let widening = false;
  const rowBox = document.createElement('div');
  rowBox.className = 'note-rows';

  const positionOfRow = (row) => notePositions.get(shared.rowStates.get(row)?.note);
  const estimatedHeight = () => (measuredCount ? measuredSum / measuredCount : 72);
  const placeRow = (state, pos) => {
    state.pos = pos;
    state.row.style.top = `${shared.offsets[pos]}px`;
    state.row.setAttribute('aria-posinset', String(pos + 1));
    state.row.setAttribute('aria-setsize', String(shared.listed.length));
  };
  const layoutRows = () => {
    const estimate = estimatedHeight();
    shared.offsets = new Float64Array(shared.listed.length + 1);
    for (let i = 0; i < shared.listed.length; i++) shared.offsets[i + 1] = shared.offsets[i] + (rowHeights.get(shared.listed[i].note) ?? estimate);
    rowBox.style.height = `${shared.offsets[shared.listed.length]}px`;
    for (const row of rowBox.children) placeRow(shared.rowStates.get(row), positionOfRow(row));
  };
  const positionAt = (y) => {
    let lo = 0;
    let hi = shared.listed.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (shared.offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  // Puts the row at a position into the list, in list order, and returns it.
  const attachRow = (pos) => {
    const state = act.updateRow(shared.listed[pos], excerptAt(pos));
    placeRow(state, pos);
    if (state.row.parentNode !== rowBox) {
      let after = null;
      for (const row of rowBox.children) {
        if (shared.rowStates.get(row).pos > pos) {
          after = row;
          break;
        }
      }
      rowBox.insertBefore(state.row, after);
    }
    return state.row;
  };
  // A new list: drop the drawn rows, but not a focused row still listed, so
  // focus stays where it is.
  const relist = () => {
    shared.positions.clear();
    notePositions.clear();
    shared.listed.forEach((entry, i) => {
      shared.positions.set(entry.index, i);
      notePositions.set(entry.note, i);
    });
    for (const row of [...rowBox.children]) {
      const pos = positionOfRow(row);
      if (row === document.activeElement && pos !== undefined) attachRow(pos);
      else row.remove();
    }
    layoutRows();
  };
  // Records drawn heights; true when one differs from the height used.
  const measureRows = () => {
    if (rowGap === null && rowBox.firstElementChild) {
      rowGap = parseFloat(getComputedStyle(rowBox.firstElementChild).marginBottom) || 0;
    }
    let changed = false;
    measuredWidth = el.list.clientWidth;
    for (const row of rowBox.children) {
      const height = row.offsetHeight;
      if (height === 0) return false;
      const note = shared.rowStates.get(row).note;
      const old = rowHeights.get(note);
      const step = height + rowGap;
      if (old === step) continue;
      if (old === undefined) measuredCount++;
      measuredSum += step - (old ?? 0);
      rowHeights.set(note, step);
      changed = true;
    }
    return changed;
  };
  // Draws the rows around the visible part, keeping the marked and the
  // focused row, so Tab and focus always find their row.
  const drawWindow = () => {
    if (!shared.listed.length || !rowBox.isConnected) return;
    for (let pass = 0; pass < 3; pass++) {
      const top = el.list.scrollTop;
      const first = Math.max(0, positionAt(top) - extraRows);
      const last = Math.min(shared.listed.length - 1, positionAt(top + el.list.clientHeight) + extraRows);
      const keep = new Set();
      for (const row of [shared.markedRow, document.activeElement]) {
        if (row?.parentNode === rowBox && positionOfRow(row) !== undefined) keep.add(row);
      }
      for (const row of [...rowBox.children]) {
        const pos = positionOfRow(row);
        if (pos === undefined || (!keep.has(row) && (pos < first || pos > last))) row.remove();
        else if (pos < first || pos > last) attachRow(pos);
      }
      for (let pos = first; pos <= last; pos++) attachRow(pos);
      if (!measureRows()) return;
      // Keep the first visible row where it was while heights settle.
      const anchor = positionAt(top);
      const before = shared.offsets[anchor];
      layoutRows();
      if (top > 0) el.list.scrollTop = top + shared.offsets[anchor] - before;
    }
  };
  // Scrolls a row into view (nearest edge) and draws the rows around it.
  const revealRow = (row) => {
    if (!row) return;
    row.scrollIntoView({ block: 'nearest' });
    drawWindow();
  };
  const drawFewRows = () => {
    extraRows = FIRST_EXTRA_ROWS;
    drawWindow();
    if (widening) return;
    widening = true;
    afterFrame(() => {
      widening = false;
      extraRows = EXTRA_ROWS;
      drawWindow();
    });
  };
  el.list.addEventListener('scroll', () => drawWindow(), { passive: true });
  new ResizeObserver(() => {
    const width = el.list.clientWidth;
    if (width !== measuredWidth) {
      // Chips wrap differently at another width: measure again.
      measuredWidth = width;
      rowHeights = new WeakMap();
      measuredSum = 0;
      measuredCount = 0;
    }
    if (!shared.listed.length || !rowBox.isConnected) return;
    layoutRows();
    drawWindow();
  }).observe(el.list);

  // Locale-aware lower-casing is slow enough to show once per note per
  // keystroke, so each entry keeps its lowered title (an entry's title stays
  // until the entries are built again) and its note's text while the body
  // stays.
  const lowerTitleOf = (entry) => (entry.lowerTitle ??= entry.title.toLocaleLowerCase());
  const entryText = (entry) => {
    const html = typeof entry.note.body === 'string' ? entry.note.body : '';
    if (entry.text === null || entry.text.html !== html) entry.text = act.noteText(entry.note);
    return entry.text;
  };

  // The search's excerpt of a note: its first paragraph, or the text around
  // the first match of a word.
  const searchExcerpt = (note, textTerms) => {
    const text = act.noteText(note);
    if (!textTerms.length) return text.excerpt;
    const positions = textTerms.map((t) => text.lower.indexOf(t)).filter((p) => p >= 0);
    const start = positions.length ? Math.max(0, Math.min(...positions) - 24) : 0;
    const slice = text.text.slice(start, start + 120);
    return (start > 0 ? '…' : '') + slice + (start + 120 < text.text.length ? '…' : '');
  };
  // Each listed row's excerpt is made when the row is first drawn.
  const excerptAt = (pos) => {
    if (listedExcerpts[pos] === undefined) listedExcerpts[pos] = searchExcerpt(shared.listed[pos].note, listedTerms);
    return listedExcerpts[pos];
  };

  // The last search's terms and matches. A query that only narrows it (each
  // earlier word inside a word now, each earlier tag and the video filter
  // still there) over the same entries filters the earlier matches alone.
  // A body saved since then (typing saves keep the entries) makes the next
  // search look at every note again.
  let lastSearch = null;
  const bodiesOf = (entries) => entries.map((entry) => entry.note.body);
  const narrows = (last, query) => last !== null && last.entries === shared.entries &&
    last.bodies.every((body, i) => body === shared.entries[i].note.body) &&
    (!last.videoFilter || query.videoFilter) &&
    last.tagTerms.every((t) => query.tagTerms.includes(t)) &&
    last.textTerms.every((t) => query.textTerms.some((u) => u.includes(t)));

  const renderNotes = (reuseOrder = false) => {
    timelineMark('list:start');
    // Without drawn rows the list has nothing to keep its place in.
    const scroll = rowBox.isConnected ? el.list.scrollTop : 0;
    const terms = act.searchTerms();
    const tagTerms = [];
    const textTerms = [];
    let videoFilter = false;
    for (const term of terms) {
      if (isVideoFilter(term)) videoFilter = true;
      else if (isTagTerm(term)) tagTerms.push(term.toLowerCase());
      else textTerms.push(term.toLocaleLowerCase());
    }
    if (!reuseOrder || !shared.entries) {
      shared.entries = shared.notes.map((note, index) => ({ note, index, title: displayTitle(note), lowerTitle: null, text: null }));
      shared.entries.sort(act.compareEntries);
    }
    const active = new Set(tagTerms);
    if (videoFilter) active.add('is:video');
    timelineMark('list:sorted');
    act.renderTagCounts(shared.entries, active);
    timelineMark('list:tags');
    const query = { entries: shared.entries, bodies: null, tagTerms, textTerms, videoFilter, kept: null };
    const narrowed = narrows(lastSearch, query);
    const candidates = narrowed ? lastSearch.kept : shared.entries;
    query.bodies = narrowed ? lastSearch.bodies : bodiesOf(shared.entries);
    const kept = [];
    const filtered = tagTerms.length > 0 || textTerms.length > 0;
    for (const entry of candidates) {
      if (videoFilter && !(entry.note.video && typeof entry.note.video === 'object')) continue;
      if (filtered) {
        const text = entryText(entry);
        if (tagTerms.some((t) => !text.tags.has(t))) continue;
        if (textTerms.length && textTerms.some((t) => !text.lower.includes(t) && !lowerTitleOf(entry).includes(t))) continue;
      }
      kept.push(entry);
    }
    query.kept = kept;
    lastSearch = query;
    timelineMark('list:filtered');
    const same = kept.length === shared.listed.length &&
      kept.every((entry, i) => entry.note === shared.listed[i].note && entry.index === shared.listed[i].index);
    shared.listed = kept;
    listedExcerpts = new Array(kept.length);
    listedTerms = textTerms;
    if (!same) relist();
    timelineMark('list:relisted');
    if (kept.length === 0) {
      if (shared.markedRow) act.markResult(null);
      const empty = document.createElement('p');
      empty.className = 'note-empty';
      empty.textContent = 'No matching notes';
      el.list.replaceChildren(empty);
    } else {
      if (!rowBox.isConnected) el.list.replaceChildren(rowBox);
      if (!same && scroll !== 0) el.list.scrollTop = scroll;
      drawFewRows();
    }
    timelineMark('list:drawn');
    if (!shared.searching) {
      act.markResult(act.rowFor(shared.selected) ?? act.rowFor(kept[0]?.index) ?? null);
    } else {
      const row = act.rowFor(shared.searchPreview);
      act.previewResult(row ?? act.rowFor(kept[0]?.index) ?? null);
    }
    timelineMark('list:marked');
    for (const link of el.noteTags.querySelectorAll('a')) {
      if (active.has(link.textContent.toLowerCase())) link.setAttribute('aria-current', 'true');
      else link.removeAttribute('aria-current');
    }
  };

  Object.assign(act, { attachRow, revealRow, renderNotes });
};
