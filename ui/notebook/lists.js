// Lists and checklists while editing: toggling, converting, indenting,
// splitting items and the list input rules.
// Shared state written here: pendingSplit.

import { BLOCK_SELECTOR } from './editing_surface.js';

export const install = (page) => {
  const { shared, act, editable, el, elementOf, inBody } = page;
  const blankText = (text) => /^[\s\u200b]*$/.test(text);
  const ownContentEmpty = (item) => act.ownNodes(item).every((node) => {
    if (node.nodeType === Node.TEXT_NODE) return blankText(node.data);
    if (node.nodeType !== Node.ELEMENT_NODE) return true;
    if (node.localName === 'br') return true;
    if (['img', 'a', 'hr'].includes(node.localName) || node.querySelector('img, a, hr')) return false;
    return blankText(node.textContent);
  });
  const hasNestedList = (item) => item.querySelector(':scope > ul, :scope > ol') !== null;
  const parentItemOf = (item) => {
    const outer = item?.parentElement?.parentElement;
    return outer?.localName === 'li' && el.body.contains(outer) ? outer : null;
  };
  const matchingList = (list) => {
    const made = document.createElement(list.localName);
    if (act.isChecklistList(list)) made.setAttribute('data-checklist', '');
    return made;
  };
  const sameListType = (a, b) => a?.localName === b?.localName && act.isChecklistList(a) === act.isChecklistList(b);
  const caretItem = () => {
    const selection = document.getSelection();
    if (!selection?.rangeCount || !selection.isCollapsed || !inBody(selection.anchorNode)) return null;
    const item = elementOf(selection.anchorNode).closest('li');
    return item && el.body.contains(item) ? item : null;
  };
  const selectedItems = () => {
    const selection = document.getSelection();
    if (!selection?.rangeCount || !inBody(selection.anchorNode)) return [];
    if (selection.isCollapsed) {
      const item = caretItem();
      return item ? [item] : [];
    }
    const range = selection.getRangeAt(0);
    return [...el.body.querySelectorAll('li')].filter((item) => {
      const own = act.ownNodes(item);
      if (own.some((node) => range.intersectsNode(node))) return true;
      const start = document.createRange();
      start.selectNodeContents(item);
      start.collapse(true);
      if (own.length) return range.compareBoundaryPoints(Range.START_TO_START, start) === 0;
      return item.contains(range.startContainer) || item.contains(range.endContainer);
    });
  };
  const allChecklistSelection = (items) => {
    const selection = document.getSelection();
    if (!selection?.rangeCount) return false;
    if (selection.isCollapsed) return items.length === 1 && act.isChecklistItem(items[0]);
    const range = selection.getRangeAt(0);
    const ends = [range.startContainer, range.endContainer].map((n) => elementOf(n).closest(BLOCK_SELECTOR));
    return items.length > 0 && ends.every((b) => act.isChecklistItem(b)) && items.every(act.isChecklistItem);
  };
  const markChecklistParents = (items) => {
    for (const item of items) {
      if (item.isConnected && item.parentElement?.localName === 'ul') item.parentElement.setAttribute('data-checklist', '');
    }
  };

  const normalizeChecklists = () => {
    for (const list of el.body.querySelectorAll('ul[data-checklist]')) {
      if (list.getAttribute('data-checklist').toLowerCase() === 'false') {
        list.removeAttribute('data-checklist');
        continue;
      }
      list.setAttribute('data-checklist', '');
      if (!list.firstElementChild) {
        list.remove();
        continue;
      }
      for (const item of list.children) {
        if (item.localName !== 'li') continue;
        item.setAttribute('data-checked', item.getAttribute('data-checked')?.toLowerCase() === 'true' ? 'true' : 'false');
      }
    }
    for (const marked of el.body.querySelectorAll('[data-checked]')) {
      if (!act.isChecklistItem(marked)) marked.removeAttribute('data-checked');
    }
  };
  const finishListChange = () => {
    normalizeChecklists();
    act.saveStructure();
    act.updateFormatting();
  };

  const exitEmptyChecklistItem = (item) => {
    const list = item.parentElement;
    const paragraph = document.createElement('p');
    paragraph.append(document.createElement('br'));
    list.after(paragraph);
    const following = [];
    for (let node = item.nextSibling; node; node = node.nextSibling) following.push(node);
    if (following.some((node) => node.nodeType === Node.ELEMENT_NODE)) {
      const rest = matchingList(list);
      rest.append(...following);
      paragraph.after(rest);
    }
    item.remove();
    if (!list.firstElementChild) list.remove();
    act.caretInto(paragraph);
    finishListChange();
  };

  const toggleChecklist = () => {
    const items = selectedItems();
    const all = allChecklistSelection(items);
    const chosen = new Set(all ? items : []);
    const preserved = act.bodyChecklistItems().filter((item) => act.isChecklistItem(item) && !chosen.has(item));
    if (all) {
      if (items.length === 1 && ownContentEmpty(items[0]) && !hasNestedList(items[0])) {
        exitEmptyChecklistItem(items[0]);
        return;
      }
      act.run('insertUnorderedList');
      markChecklistParents(preserved);
    } else if (items.length && items.every((item) => item.parentElement.localName === 'ul' &&
      !act.isChecklistList(item.parentElement))) {
      for (const item of items) item.parentElement.setAttribute('data-checklist', '');
    } else {
      if (!(items.length && items.every((item) => item.parentElement.localName === 'ul'))) {
        const before = new Set(el.body.querySelectorAll('li'));
        act.run('insertUnorderedList');
        keepNewItemsApart(selectedItems().filter((item) => !before.has(item)), new Set(preserved));
      }
      markChecklistParents(preserved);
      markChecklistParents(selectedItems());
    }
    finishListChange();
  };
  // The web view's list command joins new items to a bullet list right next
  // to them; the checklist takes only the lines that were toggled.
  const keepNewItemsApart = (made, checklistItems) => {
    const lists = new Map();
    for (const item of made) {
      const list = item.parentElement;
      if (list?.localName === 'ul') lists.set(list, [...(lists.get(list) ?? []), item]);
    }
    if (!lists.size) return;
    const selection = document.getSelection();
    const live = selection?.rangeCount ? selection.getRangeAt(0) : null;
    const ends = live && [live.startContainer, live.startOffset, live.endContainer, live.endOffset];
    for (const [list, mine] of lists) {
      const others = [...list.children].filter((child) => !mine.includes(child));
      if (!others.some((child) => child.localName === 'li' && !checklistItems.has(child))) continue;
      const first = mine[0];
      const last = mine[mine.length - 1];
      const own = document.createElement('ul');
      const moved = [];
      for (let node = first; node; node = node.nextSibling) {
        moved.push(node);
        if (node === last) break;
      }
      const following = [];
      for (let node = last.nextSibling; node; node = node.nextSibling) following.push(node);
      own.append(...moved);
      list.after(own);
      if (following.some((node) => node.nodeType === Node.ELEMENT_NODE)) {
        const rest = matchingList(list);
        rest.append(...following);
        own.after(rest);
      }
      if (!list.firstElementChild) list.remove();
    }
    if (ends && el.body.contains(ends[0]) && el.body.contains(ends[2])) selection.setBaseAndExtent(...ends);
  };

  const convertChecklist = (command) => {
    const items = selectedItems();
    if (command === 'insertUnorderedList') {
      for (const item of items) if (act.isChecklistItem(item)) item.parentElement.removeAttribute('data-checklist');
    } else {
      const chosen = new Set(items);
      const preserved = act.bodyChecklistItems().filter((item) => act.isChecklistItem(item) && !chosen.has(item));
      act.run('insertOrderedList');
      markChecklistParents(preserved);
    }
    finishListChange();
  };

  // Moves an item in or out one level, keeping the caret where it was.
  const moveListItem = (item, parentItem, outdent) => {
    const selection = document.getSelection();
    const kept = selection?.rangeCount
      ? [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset] : null;
    const list = item.parentElement;
    if (outdent) {
      const following = [];
      for (let node = item.nextSibling; node; node = node.nextSibling) following.push(node);
      if (following.some((node) => node.nodeType === Node.ELEMENT_NODE)) {
        const rest = matchingList(list);
        rest.append(...following);
        item.append(rest);
      }
      parentItem.after(item);
      if (!list.firstElementChild) list.remove();
    } else {
      const last = parentItem.lastElementChild;
      if (last && sameListType(last, list)) {
        last.append(item);
      } else {
        const nested = matchingList(list);
        nested.append(item);
        parentItem.append(nested);
      }
    }
    if (kept && kept[0].isConnected && kept[2].isConnected) selection.setBaseAndExtent(...kept);
    normalizeChecklists();
    act.saveStructure();
  };

  const caretAtItemStart = (item) => {
    const selection = document.getSelection();
    const range = document.createRange();
    range.selectNodeContents(item);
    range.setEnd(selection.anchorNode, selection.anchorOffset);
    const fragment = range.cloneContents();
    return blankText(fragment.textContent.replaceAll('\u200b', '')) && !fragment.querySelector('img, a, hr');
  };

  const finishPendingChecklistSplit = () => {
    const split = shared.pendingSplit;
    shared.pendingSplit = null;
    if (!split) return;
    if (split.list.isConnected && split.list.localName === 'ul') split.list.setAttribute('data-checklist', '');
    const { item } = split;
    if (item.isConnected && act.isChecklistItem(item)) {
      const next = item.nextElementSibling;
      const previous = item.previousElementSibling;
      if (split.atStart) {
        if (ownContentEmpty(item) && act.isChecklistItem(next)) {
          item.setAttribute('data-checked', 'false');
          next.setAttribute('data-checked', split.checked);
        } else if (act.isChecklistItem(previous)) {
          previous.setAttribute('data-checked', 'false');
          item.setAttribute('data-checked', split.checked);
        }
      } else if (act.isChecklistItem(next)) {
        item.setAttribute('data-checked', split.checked);
        next.setAttribute('data-checked', 'false');
      }
    }
    finishListChange();
  };

  const removeEmptyItem = (item) => {
    const parentItem = parentItemOf(item);
    if (act.isChecklistItem(item)) {
      if (parentItem) moveListItem(item, parentItem, true);
      else toggleChecklist();
    } else {
      act.run(item.parentElement.localName === 'ol' ? 'insertOrderedList' : 'insertUnorderedList');
      act.saveStructure();
    }
    act.updateFormatting();
  };

  const applyListShortcut = (e) => {
    if (e.key === 'Tab') {
      if (act.codeBlockOfCaret()) {
        if (!e.shiftKey) act.run('insertText', '\t');
        return true;
      }
      const item = caretItem();
      const inChecklist = act.isChecklistItem(item);
      const parentItem = item ? parentItemOf(item) : null;
      const bulleted = !inChecklist && act.queryState('insertUnorderedList');
      const numbered = !inChecklist && act.queryState('insertOrderedList');
      if (e.shiftKey && parentItem) {
        moveListItem(item, parentItem, true);
      } else if (!e.shiftKey && item?.previousElementSibling?.localName === 'li') {
        moveListItem(item, item.previousElementSibling, false);
      } else if (inChecklist) {
        if (e.shiftKey) toggleChecklist();
      } else if (!e.shiftKey && !numbered) {
        act.run(bulleted ? 'insertOrderedList' : 'insertUnorderedList');
        act.saveStructure();
      } else if (e.shiftKey && (bulleted || numbered)) {
        act.run(numbered ? 'insertOrderedList' : 'insertUnorderedList');
        act.saveStructure();
      }
      act.updateFormatting();
      return true;
    }
    if (e.shiftKey) return false;
    const block = act.currentBlock();
    if (!block) return false;
    if (e.key === 'Enter') {
      if (!act.isChecklistItem(block)) return false;
      if (ownContentEmpty(block)) {
        const parentItem = parentItemOf(block);
        if (parentItem) moveListItem(block, parentItem, true);
        else toggleChecklist();
        act.updateFormatting();
        return true;
      }
      shared.pendingSplit = {
        item: block,
        list: block.parentElement,
        checked: block.getAttribute('data-checked')?.toLowerCase() === 'true' ? 'true' : 'false',
        atStart: caretAtItemStart(block),
      };
      return false;
    }
    if (e.key === 'Backspace') {
      const item = caretItem();
      if (!item || !ownContentEmpty(item) || hasNestedList(item)) return false;
      removeEmptyItem(item);
      return true;
    }
    if (e.key === ' ') {
      if (elementOf(block).closest('li, pre') && el.body.contains(elementOf(block).closest('li, pre'))) return false;
      const before = act.textBeforeCaret(block);
      if (before !== act.textOf(block)) return false;
      const checklist = /^(?:[-*]\s+)?\[( |x|X)?\]$/.exec(before);
      const numbered = /^[0-9]+\.$/.test(before);
      if (!checklist && !numbered) return false;
      const selection = document.getSelection();
      const range = document.createRange();
      range.selectNodeContents(block);
      selection.removeAllRanges();
      selection.addRange(range);
      act.run('delete');
      act.run(checklist ? 'insertUnorderedList' : 'insertOrderedList');
      if (checklist) {
        const item = caretItem();
        if (item && item.parentElement.localName === 'ul') {
          item.parentElement.setAttribute('data-checklist', '');
          item.setAttribute('data-checked', /x/i.test(checklist[1] ?? '') ? 'true' : 'false');
        }
      }
      finishListChange();
      return true;
    }
    return false;
  };

  const toggleEditingItem = (item) => {
    item.setAttribute('data-checked', item.getAttribute('data-checked') === 'true' ? 'false' : 'true');
    normalizeChecklists();
    act.saveStructure();
  };
  el.body.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !editable() || !(e.target instanceof Element)) return;
    const item = e.target.closest('li');
    if (!item || !el.body.contains(item) || !act.isChecklistItem(item)) return;
    const box = item.getBoundingClientRect();
    if (e.clientX < box.left - 2 || e.clientX > box.left + 24 || e.clientY < box.top - 2 || e.clientY > box.top + 26) return;
    e.preventDefault();
    toggleEditingItem(item);
  });

  Object.assign(act, { selectedItems, normalizeChecklists, toggleChecklist, convertChecklist, finishPendingChecklistSplit, applyListShortcut, toggleEditingItem });
};
