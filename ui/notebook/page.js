// The page object every module of the notebook window receives: the window's
// elements, the platform and start-up settings, a few helpers, the shared
// state (`shared`) and the calls from one module into another (`act`). Both
// are sealed, so a module can read and write only the names listed here.
import { cleanDevice } from './note_data.js';
import { makeDates } from './formats.js';
import { drawWordmark } from './wordmark.js';
import { ListPositions } from './list_positions.js';

// Marks on the page's performance timeline, which the benchmark reads. They
// are dropped now and then, so a long session does not keep them all.
const KEPT_MARKS = 2000;
let timelineMarks = 0;
export const timelineMark = (name) => {
  if (++timelineMarks > KEPT_MARKS) {
    performance.clearMarks();
    timelineMarks = 1;
  }
  performance.mark(name);
};

// In a notebook this large, work that need not be in the first frame comes
// after it: at start-up the tag panel's counts and the shown note's body, and
// for a new list or search the rows and matches beyond the first screen.
export const LARGE_NOTEBOOK = 4000;

// A body this long (most often a picture's data) is filled in the frame after
// the one that draws the rows or the row it belongs to: building it can take
// that frame hundreds of milliseconds.
const HEAVY_BODY = 1024 * 1024;
export const heavyBody = (note) => typeof note?.body === 'string' && note.body.length >= HEAVY_BODY;

// Runs a function in a task of its own, after the tasks already queued.
export const nextTask = (() => {
  let channel = null;
  const queue = [];
  return (fn) => {
    if (!channel) {
      channel = new MessageChannel();
      channel.port1.onmessage = () => queue.shift()?.();
    }
    queue.push(fn);
    channel.port2.postMessage(null);
  };
})();
// Runs a function in a task after the next frame is drawn. A new resize
// observer reports once at the next rendering of the page; unlike animation
// frames and timers, it runs on a page whose clock is held.
export const afterFrame = (() => {
  let waiting = [];
  return (fn) => {
    waiting.push(fn);
    if (waiting.length > 1) return;
    const observer = new ResizeObserver(() => {
      observer.disconnect();
      const run = waiting;
      waiting = [];
      nextTask(() => {
        for (const f of run) f();
      });
    });
    observer.observe(document.documentElement);
  };
})();

// The state more than one module reads or writes. State only one module
// needs stays inside that module.
const sharedState = () => ({
  // Notes (filled by notes.js from the start-up data).
  notes: null,
  fromLegacy: false,
  sortOrder: 'updated',
  // Which note is open, shown and marked.
  selected: 0,
  searching: false,
  searchPreview: null,
  shown: null,
  entries: null, // the sorted list entries, null when they must be built again
  markedRow: null,
  rows: new WeakMap(), // note record -> its row state
  // The list's window of drawn rows (row_window.js).
  listed: [],
  positions: new ListPositions(), // note index -> position in the list
  rowStates: new WeakMap(), // row element -> its row state
  offsets: new Float64Array(1),
  // Tags.
  knownTags: [],
  longestTagLength: 0,
  inlineTagLinks: [],
  suggestionsDismissed: false,
  // History.
  versionIndex: -1,
  historyOpen: false,
  // Editing.
  editing: false,
  editingBlocked: false,
  viewChecklistOrigin: null,
  saveTimer: null,
  originalVersion: null,
  originalVersionArchived: false,
  pendingSplit: null,
  imageControls: new WeakMap(),
  // Video.
  showVideoPreviews: Boolean(window.notebookShowVideoPreviews),
  player: null,
});

// Calls between modules, by the module that provides them.
const ACT_NAMES = {
  notes: ['blankNote', 'migrate', 'noteText', 'hasNoteText'],
  editing_mode: ['updateEditingAvailability', 'unwrapChecklistView', 'setEditing', 'finishEdit'],
  saving: ['persist', 'saveNote', 'flushTyping', 'queueTypingSave', 'saveStructure', 'draftNote', 'handOverDraft'],
  note_view: ['displayNoteBody', 'setTime', 'showNoteDates', 'showBodyTags', 'showNote', 'settleBody'],
  rows: ['searchTerms', 'hasTagFilter', 'rowFor', 'compareEntries', 'updateRow', 'markResult', 'previewResult'],
  row_window: ['attachRow', 'revealRow', 'renderNotes', 'settleList', 'readEntryAhead'],
  tag_panel: ['renderTagCounts', 'tagPanelItems'],
  navigation: ['focusRow', 'clearSearch', 'open', 'revealOpened', 'openRowPlace', 'keepPlaceInView', 'keepOpenRowInView',
    'showSearch', 'focusNoteBody', 'toggleTag', 'navigationTarget', 'browse', 'newNote'],
  sort: ['updateSortButton', 'cycleSort', 'sortMenuOpen', 'closeSortMenu'],
  history: ['snapshot', 'selectedNote', 'shownVersion', 'shownVersionEqualsNote', 'renderHistory', 'versionButtons',
    'selectVersion', 'closeHistory', 'toggleHistory'],
  delete_confirmation: ['closeDeleteConfirmation', 'askToDelete', 'deleteSelectedNote'],
  reading: ['isChecklistList', 'isChecklistItem', 'ownNodes', 'bodyChecklistItems', 'updateChecklistControls',
    'updateReadingCaret', 'moveReadingCaret'],
  image_preview: ['updateImageControls', 'hasImageControls', 'showImagePreview', 'closeImagePreview'],
  editing_surface: ['currentBlock', 'textOf', 'textBeforeCaret', 'caretInto', 'queryState', 'run', 'keepCaretFormats',
    'controlFor', 'updateFormatting', 'leaveCodeBlock', 'codeBlockOfCaret', 'applyMarkdownCode', 'leaveCodeOnArrowDown'],
  formatting: ['applyFormat'],
  lists: ['selectedItems', 'normalizeChecklists', 'toggleChecklist', 'convertChecklist', 'finishPendingChecklistSplit',
    'applyListShortcut', 'toggleEditingItem'],
  tag_suggestions: ['suggestionsShown', 'hideTagSuggestions', 'updateTagSuggestions', 'queueTagSuggestions',
    'suggestionKeys'],
  attachments: ['isToken', 'pasteFile', 'pasteCopiedFile', 'askNativeClipboard', 'pasteWithheldFiles',
    'takeDroppedFile'],
  video_notes: ['addVideoNotes', 'createVideoNotes', 'newVideoNote'],
  editing_events: ['renameNote'],
  video_player: ['showVideoHeader', 'updateVideoControls', 'focusVideoPlayer', 'toggleRowPlayer', 'playerKeys'],
  recorder: ['openRecorder', 'recorderEvent'],
  keys: ['isRow'],
  held_edits: ['editOrigin', 'trackVersion', 'savesRefused'],
};

// Builds the window from its template; null when the page has no notebook.
export const createPage = () => {
  const rootContainer = document.getElementById('notebook-ui');
  const template = document.getElementById('notebook-window');
  if (!rootContainer || !template) return null;
  const section = rootContainer.querySelector('section');
  section.replaceChildren(template.content.cloneNode(true));
  const $ = (selector) => section.querySelector(selector);
  const $$ = (selector) => [...section.querySelectorAll(selector)];

  const platform = typeof window.notebookPlatform === 'string' && window.notebookPlatform !== ''
    ? window.notebookPlatform
    : /mac/i.test(navigator.platform) ? 'macos' : 'other';
  const isMac = platform === 'macos';
  const launchDraft = Boolean(window.notebookLaunchDraft);
  const currentDevice = cleanDevice(window.notebookDeviceName);
  const media = window.notebookMedia && typeof window.notebookMedia === 'object' ? window.notebookMedia : null;
  const primary = (e) => (isMac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey);
  const plain = (e) => !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey;
  const commandOnly = (e) => primary(e) && !e.altKey && !e.shiftKey;
  const shortcutLetter = (e) => {
    if (typeof e.key === 'string' && /^[a-z]$/i.test(e.key)) return e.key.toLowerCase();
    const m = /^Key([A-Z])$/.exec(e.code ?? '');
    return m ? m[1].toLowerCase() : '';
  };

  // Key hints follow the platform.
  if (!isMac) {
    const swap = (text) => text.replaceAll('⌘', 'Ctrl').replaceAll('⇧', 'Shift').replaceAll('⌫', 'Backspace')
      .replaceAll('↩', 'Enter');
    for (const kbd of $$('kbd')) kbd.textContent = swap(kbd.textContent);
    for (const el of $$('[title]')) el.setAttribute('title', swap(el.getAttribute('title')));
    for (const el of $$('[aria-keyshortcuts]')) {
      el.setAttribute('aria-keyshortcuts', el.getAttribute('aria-keyshortcuts').replaceAll('Meta+', 'Control+'));
    }
  }
  for (const control of $$('.format-bar [data-format]')) {
    const text = control.textContent.replace(/\s+/g, ' ').trim();
    if (!control.hasAttribute('aria-label')) control.setAttribute('aria-label', text);
    if (!control.hasAttribute('title')) control.setAttribute('title', text);
  }
  // Drawn after the first frame: its colour is a computed style, and reading
  // it now would work out the page's styles once more before the rows are in.
  afterFrame(() => drawWordmark($('canvas.wordmark')));

  // Elements.
  const el = {
    aside: $('aside'),
    notesPane: $('[data-notes-pane]'),
    tools: $('.note-tools'),
    search: $('.note-search input'),
    sortButton: $('[data-sort]'),
    sortMenu: $('#note-sort-menu'),
    sortLabel: $('[data-sort-label]'),
    list: $('[data-notes]'),
    tagPanel: $('[data-tag-panel]'),
    tagCounts: $('[data-tag-counts]'),
    tagMore: $('[data-tag-more]'),
    historyPane: $('[data-history-pane]'),
    versions: $('[data-versions]'),
    header: $('.note-header'),
    titleView: $('[data-title-view]'),
    titleInput: $('[data-title-input]'),
    syncProgress: $('[data-sync-progress]'),
    dates: $('.note-dates'),
    created: $('[data-note-created]'),
    updateLabel: $('[data-update-label]'),
    updated: $('[data-note-updated]'),
    deviceWrap: $('[data-note-device-wrap]'),
    device: $('[data-note-device]'),
    noteTags: $('[data-note-tags]'),
    formatBar: $('.format-bar'),
    formatHelp: $('[data-format-help]'),
    formatShortcuts: $('[data-format-shortcuts]'),
    formatShortcutsClose: $('[data-format-shortcuts-close]'),
    body: $('article'),
    newButton: $('[data-new]'),
    newVideo: $('[data-new-video]'),
    edit: $('[data-edit]'),
    browseButton: $('[data-browse]'),
    deleteNote: $('[data-note-delete]'),
    history: $('[data-history]'),
    restore: $('[data-history-restore]'),
    deleteVersion: $('[data-history-delete]'),
    status: $('[data-status]'),
    statusWhole: $('[data-status-whole]'),
    deleteDialog: $('[data-delete-confirmation]'),
    deleteHeading: $('#delete-heading'),
    deleteDescription: $('#delete-description'),
    deleteCancel: $('[data-delete-cancel]'),
    deleteConfirm: $('[data-delete-confirm]'),
    videoNote: $('[data-video-note]'),
    titleHeading: $('.note-header h1'),
    done: $('[data-done]'),
    attach: $('.format-bar label.attach'),
    attachInput: $('.format-bar label.attach input'),
    moreMenu: $('.format-menu details'),
    tagCompletion: $('[data-tag-completion]'),
    suggestions: $('#tag-suggestions'),
    imagePreview: $('[data-image-preview]'),
    previewImage: $('[data-image-preview] img'),
    imageClose: $('[data-image-close]'),
    imageExport: $('[data-image-export]'),
    linkPrompt: $('[data-link-prompt]'),
    linkInput: $('[data-link-input]'),
    linkCancel: $('[data-link-cancel]'),
    linkSubmit: $('[data-link-prompt] button[type="submit"]'),
  };
  const formatControls = $$('.format-bar [data-format]');

  const dates = makeDates();
  const { formatDate, formatDateTime, validDate } = dates;
  const collatorOptions = { sensitivity: 'base', numeric: true };
  let collator;
  try {
    collator = new Intl.Collator(dates.localeTag, collatorOptions);
  } catch {
    collator = new Intl.Collator(undefined, collatorOptions);
  }
  const displayTitle = (item) => {
    const title = typeof item.title === 'string' ? item.title.trim() : '';
    return title !== '' ? title : formatDateTime(item.created);
  };
  const setStatus = (text) => {
    el.status.textContent = text;
    el.status.title = text;
  };
  // A status text that the footer cuts short is shown whole above it, over
  // the panes (nothing moves), until the next key press or click; the
  // status line keeps it, and screen readers hear it from there. Watched
  // rather than set here: the bridge writes native status texts itself.
  let lastStatus = '';
  let wholeDismissed = false;
  const placeWholeStatus = () => {
    const text = el.status.textContent;
    const cut = text !== '' && !wholeDismissed && el.status.scrollWidth > el.status.clientWidth;
    if (cut && el.statusWhole.textContent !== text) el.statusWhole.textContent = text;
    el.statusWhole.hidden = !cut;
  };
  const statusChanged = () => {
    if (el.status.textContent === lastStatus) return;
    lastStatus = el.status.textContent;
    wholeDismissed = false;
    placeWholeStatus();
  };
  const dismissWholeStatus = () => {
    wholeDismissed = true;
    el.statusWhole.hidden = true;
  };
  new MutationObserver(statusChanged).observe(el.status, { childList: true, characterData: true, subtree: true });
  new ResizeObserver(placeWholeStatus).observe(el.status);
  document.addEventListener('keydown', dismissWholeStatus, true);
  document.addEventListener('pointerdown', dismissWholeStatus, true);
  const post = (name, payload) => window.webkit?.messageHandlers?.[name]?.postMessage(payload);

  const shared = Object.seal(sharedState());
  const act = Object.seal(Object.fromEntries(Object.values(ACT_NAMES).flat().map((name) => [name, null])));
  const editable = () => shared.editing && !shared.editingBlocked;
  const elementOf = (node) => (node?.nodeType === Node.ELEMENT_NODE ? node : node?.parentElement ?? null);
  const inBody = (node) => Boolean(node) && el.body.contains(node);

  return {
    rootContainer, section, $, $$, el, formatControls,
    platform, isMac, launchDraft, currentDevice, media, primary, plain, commandOnly, shortcutLetter,
    formatDate, formatDateTime, validDate, collator, displayTitle, setStatus, post,
    editable, elementOf, inBody,
    shared, act,
  };
};
