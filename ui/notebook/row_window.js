// The row window: only rows near the visible part of the list are in the
// page, placed at measured offsets; and drawing the list for the search.
// Shared state written here: entries, listed, offsets.

import { isTagTerm, isVideoFilter } from './note_data.js';
import { LARGE_NOTEBOOK, afterFrame, timelineMark } from './page.js';

export const install = (page) => {
  const { shared, act, displayTitle, el } = page;
  // Only the rows in and near the visible part of the list are in the
  // page; the rest of the list is the listed entries. Rows sit at measured
  // (or, until drawn once, estimated) offsets inside one box whose height is
  // the whole list's, so the scroll bar stays true.

  let listedExcerpts = []; // made when drawn: undefined until then
  let listedTerms = [];
  let rowHeights = new WeakMap(); // note record -> drawn height and gap
  let measuredSum = 0;
  let measuredCount = 0;
  let rowGap = null;
  let measuredWidth = null; // the list's width when the heights were measured
  // Rows drawn beyond each edge of the visible part. A new list in a large
  // notebook draws only a few at once, so its first frame comes soon, and
  // the rest over the frames after it, once a frame passes without a new
  // list (as while typing a search).
  const EXTRA_ROWS = 60;
  const FIRST_EXTRA_ROWS = 4;
  const WIDEN_STEP = 8;
  let extraRows = EXTRA_ROWS;
  let widening = false;
  let newList = false; // drawn since the last step of the widening
  const rowBox = document.createElement('div');
  rowBox.className = 'note-rows';

  // A row's note index goes stale when an earlier note is deleted: then
  // its note is looked for in the list.
  const positionOfRow = (row) => {
    const note = shared.rowStates.get(row)?.note;
    const index = Number(row.dataset.index);
    if (shared.notes[index] === note) {
      const pos = shared.positions.get(index);
      return pos !== undefined && shared.listed[pos].note === note ? pos : undefined;
    }
    const found = shared.listed.findIndex((entry) => entry.note === note);
    return found >= 0 ? found : undefined;
  };
  // Whole pixels: the list scrolls by whole pixels, and a row placed at a
  // fraction of one would be drawn cut off at the edge it is revealed at.
  const estimatedHeight = () => (measuredCount ? Math.round(measuredSum / measuredCount) : 72);
  // Only what changed is written: a row placed again where it is costs no
  // style or layout work.
  const placeRow = (state, pos) => {
    state.pos = pos;
    const top = shared.offsets[pos];
    if (state.top !== top) {
      state.row.style.top = `${top}px`;
      state.top = top;
    }
    if (state.posInSet !== pos + 1) {
      state.row.setAttribute('aria-posinset', String(pos + 1));
      state.posInSet = pos + 1;
    }
    if (state.setSize !== shared.listed.length) {
      state.row.setAttribute('aria-setsize', String(shared.listed.length));
      state.setSize = shared.listed.length;
    }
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
  // A new list: drop the drawn rows of notes no longer listed. The others
  // stay (the window draws them again) when they are still in list order, as
  // when a search narrows; otherwise only a focused row stays, so focus stays
  // where it is.
  const relist = () => {
    shared.positions.fill(shared.listed, shared.notes.length);
    const rows = [...rowBox.children];
    const positions = rows.map(positionOfRow);
    let inOrder = true;
    let last = -1;
    for (const pos of positions) {
      if (pos === undefined) continue;
      if (pos <= last) inOrder = false;
      last = pos;
    }
    rows.forEach((row, i) => {
      if (positions[i] === undefined || (!inOrder && row !== document.activeElement)) row.remove();
    });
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
      const from = positionAt(top);
      const to = positionAt(top + el.list.clientHeight);
      const first = Math.max(0, from - extraRows);
      const last = Math.min(shared.listed.length - 1, to + extraRows);
      // Rows already drawn stay up to the full margin while it is widened.
      const keepFirst = from - EXTRA_ROWS;
      const keepLast = to + EXTRA_ROWS;
      const keep = new Set();
      for (const row of [shared.markedRow, document.activeElement]) {
        if (row?.parentNode === rowBox && positionOfRow(row) !== undefined) keep.add(row);
      }
      for (const row of [...rowBox.children]) {
        const pos = positionOfRow(row);
        if (pos === undefined || (!keep.has(row) && (pos < keepFirst || pos > keepLast))) row.remove();
        else if (pos < first || pos > last) attachRow(pos);
      }
      for (let pos = first; pos <= last; pos++) attachRow(pos);
      if (!measureRows()) return pass > 0;
      // Keep the first visible row where it was while heights settle.
      const anchor = positionAt(top);
      const before = shared.offsets[anchor];
      layoutRows();
      if (top > 0) el.list.scrollTop = top + shared.offsets[anchor] - before;
    }
    return true;
  };
  // Scrolls the list by the known heights so the row at a position would be
  // in view (nearest edge), before the rows are drawn: then the window is
  // drawn once, where the row will be revealed.
  const scrollToward = (pos) => {
    const top = el.list.scrollTop;
    const rowTop = shared.offsets[pos];
    const rowBottom = shared.offsets[pos + 1] - (rowGap ?? 0);
    if (rowTop < top) el.list.scrollTop = rowTop;
    else if (rowBottom > top + el.list.clientHeight) el.list.scrollTop = rowBottom - el.list.clientHeight;
  };
  // Scrolls a row into view (nearest edge) and draws the rows around it.
  const revealRow = (row) => {
    if (!row) return;
    const from = el.list.scrollTop;
    row.scrollIntoView({ block: 'nearest' });
    const moved = el.list.scrollTop - from;
    // Heights measured on the way can move the row or change its own: reveal
    // it once more, at the edge it came to.
    if (drawWindow() && row.parentNode === rowBox) {
      row.scrollIntoView({ block: moved > 0 ? 'end' : moved < 0 ? 'start' : 'nearest' });
      drawWindow();
    }
  };
  // A few more rows after each frame, so no one frame waits on many.
  const widen = () => {
    if (extraRows >= EXTRA_ROWS) {
      widening = false;
      return;
    }
    if (newList) newList = false;
    else {
      extraRows = Math.min(EXTRA_ROWS, extraRows + WIDEN_STEP);
      drawWindow();
    }
    afterFrame(widen);
  };
  const drawNewList = () => {
    if (shared.notes.length <= LARGE_NOTEBOOK) {
      extraRows = EXTRA_ROWS;
      drawWindow();
      return;
    }
    extraRows = FIRST_EXTRA_ROWS;
    drawWindow();
    newList = true;
    if (widening) return;
    widening = true;
    afterFrame(widen);
  };
  el.list.addEventListener('scroll', () => drawWindow(), { passive: true });
  // Whether the marked row (the open or previewed note's) was in view at the
  // list's height before a resize: a smaller window keeps it in view.
  let shownHeight = 0;
  const markedInViewBefore = () => {
    const pos = shared.markedRow ? positionOfRow(shared.markedRow) : undefined;
    if (pos === undefined || shownHeight === 0) return false;
    const top = el.list.scrollTop;
    return shared.offsets[pos] < top + shownHeight && shared.offsets[pos + 1] > top;
  };
  new ResizeObserver(() => {
    const keepMarked = markedInViewBefore();
    shownHeight = el.list.clientHeight;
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
    if (keepMarked && shownHeight > 0) revealRow(shared.markedRow);
  }).observe(el.list);

  // Locale-aware lower-casing is slow enough to show once per note per
  // keystroke, so each entry keeps its lowered title (an entry's title stays
  // until the entries are built again) and its note's text while the body
  // stays. Lowered titles are kept by note as well, for the entries built
  // next, and read ahead with the notes' texts (see tag_panel.js), so even
  // a first search finds them made.
  const loweredTitles = new WeakMap(); // note record -> { title, lower }
  const loweredTitle = (note, title) => {
    const kept = loweredTitles.get(note);
    if (kept?.title === title) return kept.lower;
    const lower = title.toLocaleLowerCase();
    loweredTitles.set(note, { title, lower });
    return lower;
  };
  const lowerTitleOf = (entry) => (entry.lowerTitle ??= loweredTitle(entry.note, entry.title));
  const readEntryAhead = (entry) => {
    act.noteText(entry.note);
    lowerTitleOf(entry);
  };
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
  // In a large notebook a search finds, at once, the matches for the first
  // rows (and up to the previewed note), and looks at the other candidates in
  // slices after the frames; the list is then the same as if found at once.
  // A narrowing query goes on from the matches so far and the candidates not
  // looked at yet.
  let lastSearch = null;
  const SLICE_MS = 4;
  const matcherOf = ({ tagTerms, textTerms, videoFilter }) => {
    const filtered = tagTerms.length > 0 || textTerms.length > 0;
    return (entry) => {
      if (videoFilter && !(entry.note.video && typeof entry.note.video === 'object')) return false;
      if (!filtered) return true;
      const text = entryText(entry);
      if (tagTerms.some((t) => !text.tags.has(t))) return false;
      return !textTerms.some((t) => !text.lower.includes(t) && !lowerTitleOf(entry).includes(t));
    };
  };
  // Looks at candidates until `enough` matches are kept, `until` candidates
  // are looked at, or the time is up; true when every candidate is.
  const scan = (search, { enough = Infinity, until = 0, deadline = Infinity } = {}) => {
    const { candidates, kept, matches } = search;
    while (search.next < candidates.length && (kept.length < enough || search.next < until)) {
      const entry = candidates[search.next++];
      if (matches(entry)) kept.push(entry);
      if ((search.next & 63) === 0 && performance.now() > deadline) break;
    }
    return search.next >= candidates.length;
  };
  const stillScanning = () => lastSearch !== null && lastSearch.next < lastSearch.candidates.length;
  // The whole list, once the search has looked at every candidate.
  const completeList = () => {
    shared.listed = lastSearch.kept;
    listedExcerpts.length = shared.listed.length;
    shared.positions.fill(shared.listed, shared.notes.length);
    layoutRows();
    drawWindow();
  };
  const scanSlice = (search) => {
    if (search !== lastSearch || !stillScanning()) return;
    if (scan(search, { deadline: performance.now() + SLICE_MS })) completeList();
    else afterFrame(() => scanSlice(search));
  };
  // Ends a search still looking at candidates, for whatever needs the whole
  // list now.
  const settleList = () => {
    if (!stillScanning()) return;
    scan(lastSearch);
    completeList();
  };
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
    const query = { entries: shared.entries, bodies: null, tagTerms, textTerms, videoFilter, kept: [], candidates: null,
      next: 0, matches: null };
    query.matches = matcherOf(query);
    const narrowed = narrows(lastSearch, query);
    query.candidates = !narrowed ? shared.entries
      : stillScanning() ? lastSearch.kept.concat(lastSearch.candidates.slice(lastSearch.next)) : lastSearch.kept;
    query.bodies = narrowed ? lastSearch.bodies : bodiesOf(shared.entries);
    lastSearch = query;
    let previewListed = true; // or not known: rowFor tells
    if (shared.searching && shared.notes.length > LARGE_NOTEBOOK) {
      // Enough for the rows in view and a few more, and the previewed note
      // with the rows after it when it matches.
      const enough = Math.ceil(el.list.clientHeight / estimatedHeight()) + 2 * FIRST_EXTRA_ROWS;
      const preview = shared.searchPreview === null ? -1
        : query.candidates.findIndex((entry) => entry.index === shared.searchPreview);
      const previewMatches = preview >= 0 && query.matches(query.candidates[preview]);
      previewListed = previewMatches;
      scan(query, { enough, until: previewMatches ? preview + 1 : 0 });
      if (previewMatches) scan(query, { enough: query.kept.length + enough });
      // The first slice waits for the frame after the list's own frame:
      // while keys come a frame apart, as in typing, each frame then holds
      // only its key's work.
      if (stillScanning()) afterFrame(() => afterFrame(() => scanSlice(query)));
    } else {
      scan(query);
    }
    const kept = stillScanning() ? query.kept.slice() : query.kept;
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
      if (shared.searching) {
        // The row the search previews is revealed next.
        const pos = previewListed ? shared.positions.get(shared.searchPreview) : 0;
        if (pos !== undefined) scrollToward(pos);
      }
      drawNewList();
    }
    timelineMark('list:drawn');
    if (!shared.searching) {
      act.markResult(act.rowFor(shared.selected) ?? act.rowFor(kept[0]?.index) ?? null);
    } else {
      const row = previewListed ? act.rowFor(shared.searchPreview) : null;
      act.previewResult(row ?? act.rowFor(kept[0]?.index) ?? null);
    }
    timelineMark('list:marked');
    for (const link of el.noteTags.querySelectorAll('a')) {
      if (active.has(link.textContent.toLowerCase())) link.setAttribute('aria-current', 'true');
      else link.removeAttribute('aria-current');
    }
  };

  Object.assign(act, { attachRow, revealRow, renderNotes, settleList, readEntryAhead });
};
