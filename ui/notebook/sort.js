// The sort button and its menu.
// Shared state written here: entries, sortOrder.

import { SORTS } from './note_data.js';

export const install = (page) => {
  const { shared, act, el, shortcutLetter } = page;
  const sortEntries = () => [...el.sortMenu.querySelectorAll('[data-order]')];
  const labelOf = (order) => sortEntries().find((b) => b.dataset.order === order)?.textContent ?? '';
  const updateSortButton = () => {
    const label = labelOf(shared.sortOrder);
    el.sortButton.title = `Sort notes · ${label} · S to cycle`;
    el.sortLabel.textContent = label;
    for (const b of sortEntries()) b.setAttribute('aria-checked', String(b.dataset.order === shared.sortOrder));
  };
  const selectSort = (order) => {
    if (order === shared.sortOrder) return;
    shared.sortOrder = order;
    updateSortButton();
    const focusedRow = el.list.contains(document.activeElement) && document.activeElement.dataset?.index !== undefined
      ? shared.notes[Number(document.activeElement.dataset.index)] : null;
    shared.entries = null;
    act.renderNotes();
    if (focusedRow) act.focusRow(act.rowFor(shared.notes.indexOf(focusedRow)));
    act.persist();
  };
  const cycleSort = () => selectSort(SORTS[(SORTS.indexOf(shared.sortOrder) + 1) % SORTS.length]);
  const sortMenuOpen = () => !el.sortMenu.hidden;
  const openSortMenu = () => {
    el.sortMenu.hidden = false;
    el.sortButton.setAttribute('aria-expanded', 'true');
    sortEntries().find((b) => b.dataset.order === shared.sortOrder)?.focus();
  };
  const closeSortMenu = (returnFocus = false) => {
    if (returnFocus) el.sortButton.focus();
    el.sortMenu.hidden = true;
    el.sortButton.setAttribute('aria-expanded', 'false');
  };
  const noModifiers = (e) => !e.ctrlKey && !e.metaKey && !e.altKey;
  el.sortButton.addEventListener('click', () => (sortMenuOpen() ? closeSortMenu(true) : openSortMenu()));
  el.sortButton.addEventListener('keydown', (e) => {
    if (!noModifiers(e) || e.isComposing) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      e.stopPropagation();
      openSortMenu();
    } else if (shortcutLetter(e) === 's' && !e.shiftKey && !shared.editing && !e.repeat) {
      e.preventDefault();
      e.stopPropagation();
      cycleSort();
    }
  });
  for (const b of sortEntries()) {
    b.addEventListener('click', () => {
      closeSortMenu(true);
      selectSort(b.dataset.order);
    });
  }
  el.sortMenu.addEventListener('keydown', (e) => {
    if (!noModifiers(e) || e.isComposing) return;
    const items = sortEntries();
    if (e.key === 'Tab') {
      closeSortMenu(true);
      return; // focus is on the sort button; the Tab moves on from there
    }
    if (e.key === 'Escape') closeSortMenu(true);
    else if (e.key === 'Enter' || e.key === ' ') {
      if (!e.repeat) document.activeElement?.click();
    } else if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'].includes(e.key)) {
      act.navigationTarget(items, document.activeElement, e.key, el.sortMenu)?.focus();
    } else return;
    e.preventDefault();
    e.stopPropagation();
  });
  el.tools.addEventListener('focusout', (e) => {
    const next = e.relatedTarget;
    if (sortMenuOpen() && next && next !== el.sortButton && !el.sortMenu.contains(next)) closeSortMenu();
  });

  Object.assign(act, { updateSortButton, cycleSort, sortMenuOpen, closeSortMenu });
};
