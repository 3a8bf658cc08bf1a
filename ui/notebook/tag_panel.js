// The tag panel: note counts by tag, More/Less, and its buttons' focus.
// Shared state written here: entries, knownTags, longestTagLength.

import { LARGE_NOTEBOOK, afterFrame, nextTask } from './page.js';

export const install = (page) => {
  const { shared, act, collator, el } = page;
  let lastTagEntries = null;
  let tagsExpanded = false;
  const tagButton = (key, label, count, spans) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.tag = key;
    button.tabIndex = 0;
    button.setAttribute('aria-label', `${label}, ${count} ${count === 1 ? 'note' : 'notes'}`);
    const name = document.createElement('span');
    name.textContent = spans;
    const number = document.createElement('span');
    number.textContent = String(count);
    button.append(name, number);
    button.addEventListener('click', () => act.toggleTag(key === 'is:video' ? 'is:video' : label, key));
    return button;
  };

  // Counting reads every note's text. In a large notebook whose texts are not
  // read yet, the reading (with the lowered titles a search needs) runs in
  // slices of tasks from the frame after the list is drawn, so the first
  // rows, and the body that follows them, show at once; the panel is filled
  // when it is done.
  const SLICE_MS = 8;
  let latestActive = new Set();
  let pending = null; // the entries being read for a later count
  const readLater = (list) => {
    pending = list;
    let i = 0;
    const slice = () => {
      if (pending !== list) return;
      const end = performance.now() + SLICE_MS;
      while (i < list.length && performance.now() < end) {
        for (const stop = Math.min(list.length, i + 64); i < stop; i++) act.readEntryAhead(list[i]);
      }
      if (i < list.length) {
        nextTask(slice);
        return;
      }
      pending = null;
      if (lastTagEntries === list) {
        lastTagEntries = null;
        renderTagCounts(list, latestActive);
      }
    };
    afterFrame(() => nextTask(slice));
  };

  const renderTagCounts = (list, active) => {
    latestActive = active;
    if (list === lastTagEntries) {
      for (const button of el.tagCounts.querySelectorAll('[data-tag]')) {
        button.setAttribute('aria-pressed', String(active.has(button.dataset.tag)));
      }
      return;
    }
    lastTagEntries = list;
    if (list.length > LARGE_NOTEBOOK && !act.hasNoteText(list[list.length >> 1].note)) {
      readLater(list);
      return;
    }
    pending = null;
    const counts = new Map();
    let videos = 0;
    for (const entry of list) {
      if (entry.note.video && typeof entry.note.video === 'object') videos++;
      for (const [key, display] of act.noteText(entry.note).tags) {
        const found = counts.get(key);
        if (found) found.count++;
        else counts.set(key, { key, display, count: 1 });
      }
    }
    const sorted = [...counts.values()].sort((a, b) => collator.compare(a.key, b.key));
    shared.knownTags = sorted.map(({ key, display }) => ({ key, display }));
    shared.longestTagLength = sorted.reduce((n, t) => Math.max(n, t.key.length), 0);
    const focused = el.tagPanel.contains(document.activeElement) ? document.activeElement : null;
    const focusedKey = focused?.dataset?.tag ?? null;
    const moreHadFocus = focused === el.tagMore;
    const scroll = el.tagCounts.scrollTop;
    const hasMore = sorted.length > 6;
    el.tagMore.hidden = !hasMore;
    el.tagPanel.classList.toggle('collapsed', !hasMore);
    el.tagMore.textContent = tagsExpanded ? 'Less' : 'More';
    el.tagMore.setAttribute('aria-expanded', String(tagsExpanded && hasMore));
    const buttons = [];
    if (videos > 0) {
      const b = tagButton('is:video', 'Videos', videos, '▶ Videos');
      b.classList.add('video-filter');
      buttons.push(b);
    }
    for (const tag of tagsExpanded ? sorted : sorted.slice(0, 6)) {
      buttons.push(tagButton(tag.key, tag.display, tag.count, tag.display));
    }
    for (const b of buttons) b.setAttribute('aria-pressed', String(active.has(b.dataset.tag)));
    if (buttons.length) {
      el.tagCounts.replaceChildren(...buttons);
    } else {
      const none = document.createElement('p');
      none.textContent = 'No tags';
      el.tagCounts.replaceChildren(none);
    }
    el.tagCounts.scrollTop = scroll;
    if (focusedKey !== null || (moreHadFocus && el.tagMore.hidden)) {
      const same = focusedKey !== null ? buttons.find((b) => b.dataset.tag === focusedKey) : null;
      const target = same ?? (!el.tagMore.hidden ? el.tagMore : buttons.at(-1) ?? el.sortButton);
      target.focus();
    }
  };

  el.tagMore.addEventListener('click', () => {
    tagsExpanded = !tagsExpanded;
    shared.entries = null;
    lastTagEntries = null;
    act.renderNotes();
    if (tagsExpanded) {
      el.tagCounts.querySelectorAll('[data-tag]')[6]?.focus();
    } else {
      el.tagCounts.scrollTop = 0;
      el.tagMore.focus();
    }
  });

  const tagPanelItems = () => [...el.tagCounts.querySelectorAll('[data-tag]'), ...(el.tagMore.hidden ? [] : [el.tagMore])];

  Object.assign(act, { renderTagCounts, tagPanelItems });
};
