// Rows of the note list: building and updating a note's row, sorting, and
// marking the open or previewed note.
// Shared state written here: markedRow, searchPreview.

import { isTagTerm, isVideoFilter } from './note_data.js';
import { isRasterImage } from './body_reader.js';
import { formatDuration } from './formats.js';
import { LARGE_NOTEBOOK, heavyBody } from './page.js';

export const install = (page) => {
  const { shared, act, collator, el, formatDate, validDate } = page;
  const searchTerms = () => el.search.value.trim().split(/\s+/).filter((t) => t !== '');
  const hasTagFilter = () => searchTerms().some((t) => isTagTerm(t) || isVideoFilter(t));
  // The row of a listed note, put into the list when the window has not
  // drawn it; null for a note that is not listed.
  const rowFor = (index) => {
    if (index === null || index === undefined) return null;
    let pos = shared.positions.get(index);
    if (pos === undefined) {
      // A search may still be finding the rest of its list.
      act.settleList();
      pos = shared.positions.get(index);
    }
    return pos === undefined ? null : act.attachRow(pos);
  };

  // A time a date can hold (what validDate accepts), without making the date:
  // the sort calls this for every comparison.
  const timeOf = (ms) => (typeof ms === 'number' && Math.abs(ms) <= 8.64e15 ? ms : null);
  const compareTimes = (a, b, newestFirst) => {
    const va = timeOf(a);
    const vb = timeOf(b);
    // A note without a valid time is ranked after every note with one, so
    // the order stays consistent; notes that tie keep the later one first.
    if (va === null || vb === null) return (va === null) - (vb === null);
    return newestFirst ? vb - va : va - vb;
  };
  const compareEntries = (a, b) => {
    let c = 0;
    switch (shared.sortOrder) {
      case 'updated': c = compareTimes(a.note.updated, b.note.updated, true); break;
      case 'newest': c = compareTimes(a.note.created, b.note.created, true); break;
      case 'oldest': c = compareTimes(a.note.created, b.note.created, false); break;
      default: c = collator.compare(a.title, b.title);
    }
    return c !== 0 ? c : b.index - a.index;
  };

  const buildRow = (entry) => {
    const row = document.createElement('button');
    row.type = 'button';
    row.className = 'note-row';
    row.tabIndex = -1;
    row.setAttribute('role', 'option');
    row.setAttribute('aria-selected', 'false');
    row.setAttribute('aria-current', 'false');
    const title = document.createElement('span');
    title.className = 'note-row-title';
    const date = document.createElement('time');
    date.setAttribute('data-note-date', '');
    const excerpt = document.createElement('small');
    const chips = document.createElement('span');
    chips.className = 'note-row-tags';
    row.append(title, date, excerpt, chips);
    row.addEventListener('click', () => {
      act.open(Number(row.dataset.index), true, hasTagFilter());
    });
    const state = {
      row, note: entry.note, title, date, excerpt, chips, thumb: null, thumbKey: null, excerptText: null, chipsKey: null,
      pos: -1, top: null, posInSet: 0, setSize: -1,
    };
    shared.rows.set(entry.note, state);
    shared.rowStates.set(row, state);
    return state;
  };

  const drawThumbnail = (state, note) => {
    const video = note.video && typeof note.video === 'object' ? note.video : null;
    if (!video) {
      state.row.classList.remove('video-row');
      state.thumb?.remove();
      state.thumb = null;
      state.thumbKey = null;
      return;
    }
    state.row.classList.add('video-row');
    if (!state.thumb) {
      state.thumb = document.createElement('span');
      state.thumb.className = 'note-row-video';
      state.thumb.setAttribute('aria-hidden', 'true');
      state.row.prepend(state.thumb);
    }
    const poster = typeof video.poster === 'string' ? video.poster : '';
    const duration = typeof video.duration === 'number' && Number.isFinite(video.duration) ? video.duration : null;
    const key = `${shared.showVideoPreviews}|${poster.length}|${duration}`;
    if (key === state.thumbKey) return;
    state.thumbKey = key;
    const children = [];
    if (shared.showVideoPreviews && poster && isRasterImage(poster)) {
      const img = document.createElement('img');
      img.alt = '';
      img.src = poster;
      children.push(img);
    }
    const badge = document.createElement('span');
    badge.textContent = duration !== null ? `▶ ${formatDuration(duration)}` : '▶';
    children.push(badge);
    state.thumb.replaceChildren(...children);
  };

  const updateRow = (entry, excerptText) => {
    const state = shared.rows.get(entry.note) ?? buildRow(entry);
    const { row, note } = { row: state.row, note: entry.note };
    row.dataset.index = String(entry.index);
    if (state.title.textContent !== entry.title) state.title.textContent = entry.title;
    const date = validDate(note.created);
    const iso = date ? date.toISOString() : '';
    if (state.date.getAttribute('datetime') !== iso) {
      if (date) state.date.setAttribute('datetime', iso);
      else state.date.removeAttribute('datetime');
      state.date.textContent = formatDate(note.created);
    }
    state.date.hidden = !date;
    if (state.excerptText !== excerptText) {
      state.excerpt.textContent = excerptText;
      state.excerptText = excerptText;
    }
    const tags = [...act.noteText(note).tags.values()];
    const chipsKey = tags.join('\u0000');
    if (state.chipsKey !== chipsKey) {
      state.chips.replaceChildren(...tags.map((tag) => {
        const chip = document.createElement('span');
        chip.textContent = tag;
        return chip;
      }));
      state.chipsKey = chipsKey;
    }
    state.chips.hidden = tags.length === 0;
    drawThumbnail(state, note);
    return state;
  };

  const markResult = (row) => {
    if (shared.markedRow && shared.markedRow !== row) {
      shared.markedRow.setAttribute('aria-current', 'false');
      shared.markedRow.setAttribute('aria-selected', 'false');
      shared.markedRow.tabIndex = -1;
    }
    shared.markedRow = row ?? null;
    if (row) {
      row.setAttribute('aria-current', 'true');
      row.setAttribute('aria-selected', 'true');
      row.tabIndex = 0;
    }
  };

  // A body holding pictures of megabytes takes a while to read: the key that
  // previews it gets its frame first.
  // The row is revealed before the note is shown: revealing lays the page
  // out, and the new body is better laid out once, with the frame. In a
  // large notebook the body follows in the frame after the list's, as at
  // start-up: taking down a long body can cost the key most of a frame, and
  // a body superseded by the next key before then is never built.
  const previewResult = (row) => {
    const index = row ? Number(row.dataset.index) : null;
    markResult(row);
    act.revealRow(row);
    if (index !== shared.searchPreview) {
      const shown = index ?? shared.selected;
      act.showNote(shown, { bodyLater: shared.notes.length > LARGE_NOTEBOOK || heavyBody(shared.notes[shown]) });
      shared.searchPreview = index;
    }
  };

  Object.assign(act, { searchTerms, hasTagFilter, rowFor, compareEntries, updateRow, markResult, previewResult });
};
