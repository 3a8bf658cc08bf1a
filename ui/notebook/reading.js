// The reading view: checklist boxes and toggling them, and the reading caret
// moved with the keyboard.
// Shared state written here: entries, viewChecklistOrigin.

import { readNoteBody, serialize } from './body_reader.js';
import { applyVersionRule, setNoteDevice } from './note_data.js';

export const install = (page) => {
  const {
    shared, act, currentDevice, el, elementOf, inBody, isMac, launchDraft, plain, post, primary, shortcutLetter
  } = page;
  const isChecklistList = (list) => list?.localName === 'ul' && list.hasAttribute('data-checklist') &&
    list.getAttribute('data-checklist').toLowerCase() !== 'false';
  const isChecklistItem = (item) => item?.localName === 'li' && isChecklistList(item.parentElement);
  const ownNodes = (item) => {
    const nodes = [];
    for (const node of item.childNodes) {
      if (node.nodeType === Node.ELEMENT_NODE && (node.localName === 'ul' || node.localName === 'ol')) break;
      nodes.push(node);
    }
    return nodes;
  };
  const bodyChecklistItems = (root = el.body) => [...root.querySelectorAll('ul[data-checklist] > li')];

  const updateChecklistControls = () => {
    act.unwrapChecklistView();
    if (shared.editing) return;
    for (const list of el.body.querySelectorAll('ul[data-checklist]')) {
      if (isChecklistList(list)) list.setAttribute('role', 'list');
    }
    bodyChecklistItems().forEach((item, number) => {
      if (!isChecklistItem(item)) return;
      const checked = item.getAttribute('data-checked')?.toLowerCase() === 'true';
      item.setAttribute('data-checked', String(checked));
      const span = document.createElement('span');
      span.className = 'checklist-text';
      span.id = `checklist-item-${number}`;
      span.append(...ownNodes(item));
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.className = 'checklist-box';
      box.checked = checked;
      box.disabled = shared.editingBlocked || shared.historyOpen;
      if (span.textContent.trim() !== '') box.setAttribute('aria-labelledby', span.id);
      else box.setAttribute('aria-label', 'Checklist item');
      box.setAttribute('aria-keyshortcuts', 'Space');
      box.title = 'Toggle item · Space · ↑ ↓ to move';
      box.addEventListener('change', () => {
        box.focus({ preventScroll: true });
        toggleViewChecklistItem(item, box.checked);
      });
      item.prepend(box, span);
    });
  };

  const toggleViewChecklistItem = (item, checked) => {
    if (shared.editing || shared.editingBlocked || shared.historyOpen) return;
    const position = bodyChecklistItems().indexOf(item);
    if (position < 0) return;
    const index = shared.searching && shared.searchPreview !== null ? shared.searchPreview : shared.selected;
    const note = shared.notes[index];
    if (!note) return;
    item.setAttribute('data-checked', String(checked));
    const box = item.querySelector(':scope > input.checklist-box');
    if (box) box.checked = checked;
    const fragment = readNoteBody(typeof note.body === 'string' ? note.body : '');
    const stored = bodyChecklistItems(fragment)[position];
    if (!stored) return;
    stored.setAttribute('data-checked', String(checked));
    const body = serialize(fragment);
    if (body === note.body) return;
    if (!launchDraft && shared.viewChecklistOrigin?.note !== note) {
      shared.viewChecklistOrigin = { note, ...act.editOrigin(note) };
    }
    note.body = body;
    note.updated = Date.now();
    const toggles = shared.viewChecklistOrigin;
    if (toggles) {
      const before = toggles.archived;
      toggles.archived = applyVersionRule(note, toggles.version, before, currentDevice);
      act.trackVersion(note, toggles.version, before, toggles.archived);
    } else {
      setNoteDevice(note, currentDevice);
    }
    act.showNoteDates(note);
    shared.entries = null;
    act.renderNotes();
    if (!launchDraft) post('saveNote', { note, sort: shared.sortOrder });
  };

  const readingChecklistItem = () => {
    if (shared.editing || document.activeElement !== el.body) return null;
    const node = document.getSelection()?.focusNode;
    if (!inBody(node)) return null;
    const start = elementOf(node);
    const item = start.closest('li');
    const list = start.closest('ul, ol');
    if (!item || !el.body.contains(item) || !isChecklistItem(item) || list !== item.parentElement) return null;
    return item;
  };

  const updateReadingCaret = () => {
    const active = el.body.querySelector('[data-reading-active]');
    if (shared.editing || document.activeElement !== el.body) {
      active?.removeAttribute('data-reading-active');
      if (el.body.style.getPropertyValue('--reading-caret-height') !== '0') {
        el.body.style.setProperty('--reading-caret-height', '0');
      }
      return;
    }
    const item = readingChecklistItem();
    if (active !== item) {
      active?.removeAttribute('data-reading-active');
      item?.setAttribute('data-reading-active', '');
    }
    const selection = document.getSelection();
    let visible = false;
    let box = null;
    if (selection?.rangeCount && selection.isCollapsed && inBody(selection.focusNode)) {
      const range = selection.getRangeAt(0);
      box = range.getClientRects()[0] ?? range.getBoundingClientRect();
      if (box.height === 0 && selection.focusNode.nodeType === Node.ELEMENT_NODE) {
        box = (selection.focusNode.childNodes[selection.focusOffset] ?? selection.focusNode).getBoundingClientRect?.() ?? box;
      }
      const area = el.body.getBoundingClientRect();
      visible = box.height > 0 && box.top >= area.top && box.bottom <= area.bottom && box.left >= area.left &&
        box.left < area.right;
    }
    el.body.style.setProperty('--reading-caret-height', visible ? String(box.height) : '0');
    if (visible) {
      el.body.style.setProperty('--reading-caret-top', String(box.top));
      el.body.style.setProperty('--reading-caret-left', String(box.left));
    }
  };

  const bodyEdge = (end) => {
    const walker = document.createTreeWalker(el.body, NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    if (!node) return [el.body, end ? el.body.childNodes.length : 0];
    if (!end) return [node, 0];
    for (let next = walker.nextNode(); next; next = walker.nextNode()) node = next;
    return [node, node.data.length];
  };

  const focusReadingOrigin = () => {
    if (shared.historyOpen) {
      act.versionButtons()[shared.versionIndex + 1]?.focus();
      return;
    }
    const row = act.rowFor(shared.searching && shared.searchPreview !== null ? shared.searchPreview : shared.selected);
    (row ?? el.search).focus();
  };

  const moveReadingCaret = (e) => {
    const selection = document.getSelection();
    if (!selection) return false;
    if (e.key === ' ' && plain(e) && !e.repeat && !shared.historyOpen && !shared.editingBlocked && selection.isCollapsed) {
      const item = readingChecklistItem();
      if (item) {
        toggleViewChecklistItem(item, item.getAttribute('data-checked') !== 'true');
        updateReadingCaret();
        e.preventDefault();
        return true;
      }
    }
    if (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey) {
      focusReadingOrigin();
    } else if (primary(e) && !e.altKey && shortcutLetter(e) === 'a') {
      selection.selectAllChildren(el.body);
    } else {
      if (isMac ? e.ctrlKey : e.altKey) return false;
      const word = isMac ? e.altKey : e.ctrlKey;
      const command = isMac && e.metaKey;
      const toStart = () => ['documentEdge', false];
      const toEnd = () => ['documentEdge', true];
      let move;
      switch (e.key) {
        case 'ArrowLeft': move = ['backward', command ? 'lineboundary' : word ? 'word' : 'character']; break;
        case 'ArrowRight': move = ['forward', command ? 'lineboundary' : word ? 'word' : 'character']; break;
        case 'ArrowUp': move = (isMac ? command : word) ? toStart() : ['backward', 'line']; break;
        case 'ArrowDown': move = (isMac ? command : word) ? toEnd() : ['forward', 'line']; break;
        case 'Home': move = isMac ? toStart() : ['backward', 'lineboundary']; break;
        case 'End': move = isMac ? toEnd() : ['forward', 'lineboundary']; break;
        default: return false;
      }
      if (!inBody(selection.focusNode)) selection.collapse(...bodyEdge(false));
      const before = [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset];
      const alter = e.shiftKey ? 'extend' : 'move';
      if (move[0] === 'documentEdge') {
        const [node, offset] = bodyEdge(move[1]);
        if (alter === 'extend') selection.extend(node, offset);
        else selection.collapse(node, offset);
      } else {
        selection.modify(alter, move[0], move[1]);
      }
      if (!inBody(selection.focusNode)) selection.setBaseAndExtent(...before);
      if (selection.rangeCount) {
        const range = document.createRange();
        range.setStart(selection.focusNode, selection.focusOffset);
        const box = range.getClientRects()[0] ?? range.getBoundingClientRect();
        const area = el.body.getBoundingClientRect();
        if (box.height > 0 && box.top < area.top) el.body.scrollTop -= area.top - box.top;
        else if (box.height > 0 && box.bottom > area.bottom) el.body.scrollTop += box.bottom - area.bottom;
      }
    }
    updateReadingCaret();
    e.preventDefault();
    return true;
  };

  Object.assign(act, { isChecklistList, isChecklistItem, ownNodes, bodyChecklistItems, updateChecklistControls, updateReadingCaret, moveReadingCaret });
};
