// The notebook window: the note list, search, tags and sort, the dates and
// version history, and the body reader every shown note passes through.
// In the desktop application this script only defines the mount; the page
// bridge calls it once the start-up data is stored on the window.
'use strict';
(() => {
  // ---- Body reader --------------------------------------------------------

  const ALLOWED = new Set(('a b blockquote br caption code col colgroup dd del div dl dt em font h1 h2 h3 h4 h5 h6 ' +
    'hr i img ins kbd li mark ol p pre q s samp small span strike strong sub sup table tbody td tfoot th thead tr ' +
    'u ul var wbr').split(' '));
  const DISCARDED = new Set(('audio button embed frame frameset iframe input link meta noscript object script select ' +
    'style template textarea video').split(' '));
  const STYLE_PROPERTIES = new Set(['background-color', 'color', 'font-family', 'font-size', 'font-style',
    'font-weight', 'text-align', 'text-decoration', 'text-decoration-line', 'vertical-align', 'white-space']);
  const RASTER_TYPES = new Set(['apng', 'avif', 'bmp', 'gif', 'heic', 'heif', 'jpeg', 'jpg', 'png', 'tiff',
    'vnd.microsoft.icon', 'webp', 'x-icon']);
  const KEPT_ATTRIBUTES = {
    img: ['src', 'alt', 'width', 'height'],
    font: ['face', 'size', 'color'],
    ul: ['data-checklist'],
    ol: ['start', 'reversed', 'type'],
    li: ['value', 'data-checked'],
    td: ['colspan', 'rowspan'],
    th: ['colspan', 'rowspan'],
  };
  const HTML_NS = 'http://www.w3.org/1999/xhtml';
  const PARAM = '(?:;[A-Za-z0-9_.+-]+=[A-Za-z0-9_.+-]+)*';
  const IMAGE_DATA_URL = new RegExp(`^data:image/([A-Za-z0-9_.+-]+)${PARAM}(?:;base64)?,`, 'i');
  const TOKEN = '[A-Za-z0-9_!#$&^.+*-]+';
  const ATTACHMENT_DATA_URL = new RegExp(`^data:(?:${TOKEN}/${TOKEN})?${PARAM};base64,`, 'i');
  const EXTERNAL_LINK = /^(?:https?|mailto|tel):/i;
  const MEDIA_ID = /^[0-9a-f]{32}$/;
  const VIDEO_TYPE = /^video\/[A-Za-z0-9_.+-]{1,60}$/i;
  const DIGITS = /^[0-9]{1,15}$/;

  // Every parse of the page goes through this one template; its content is
  // valid only until the next parse.
  let scratch = null;
  const parseScratch = (html) => {
    scratch ??= document.createElement('template');
    scratch.innerHTML = html;
    return scratch.content;
  };

  const imageType = (src) => {
    const m = IMAGE_DATA_URL.exec(src ?? '');
    return m ? m[1].toLowerCase() : null;
  };
  const isRasterImage = (src) => RASTER_TYPES.has(imageType(src));

  const cleanVideo = (element) => {
    const media = element.getAttribute('data-media');
    if (!media || !MEDIA_ID.test(media)) return null;
    const video = document.createElement('video');
    video.setAttribute('data-media', media);
    if (element.hasAttribute('data-name')) video.setAttribute('data-name', element.getAttribute('data-name'));
    const type = element.getAttribute('data-type');
    if (type && VIDEO_TYPE.test(type)) video.setAttribute('data-type', type.toLowerCase());
    for (const name of ['data-size', 'data-duration', 'data-width', 'data-height']) {
      const value = element.getAttribute(name);
      if (value !== null && DIGITS.test(value)) video.setAttribute(name, value);
    }
    const poster = element.getAttribute('poster');
    if (poster && isRasterImage(poster)) video.setAttribute('poster', poster);
    return video;
  };

  const replaceImage = (img) => {
    const src = img.getAttribute('src') ?? '';
    const type = imageType(src);
    const alt = img.getAttribute('alt') ?? '';
    const label = alt !== '' ? alt : type ? `Image.${type === 'svg+xml' ? 'svg' : type}` : 'Image';
    if (type) {
      const link = document.createElement('a');
      link.setAttribute('href', src);
      link.setAttribute('data-attachment', label);
      link.textContent = label;
      // Links never nest: inside a link the attachment goes right after it,
      // where reading the stored body again would put it anyway.
      let outer = img.parentElement?.closest('a') ?? null;
      while (outer?.parentElement?.closest('a')) outer = outer.parentElement.closest('a');
      if (outer) {
        img.remove();
        outer.after(link);
      } else {
        img.replaceWith(link);
      }
    } else {
      img.replaceWith(document.createTextNode(label));
    }
  };

  const cleanStyle = (element) => {
    const style = element.style;
    const keep = [];
    for (let i = 0; i < style.length; i++) {
      const name = style[i];
      if (STYLE_PROPERTIES.has(name)) keep.push(`${name}: ${style.getPropertyValue(name)}`);
    }
    if (keep.length) element.setAttribute('style', keep.join('; '));
    else element.removeAttribute('style');
  };

  const cleanAttributes = (element, name) => {
    const kept = KEPT_ATTRIBUTES[name] ?? [];
    const isAttachment = name === 'a' && element.hasAttribute('data-attachment') &&
      (ATTACHMENT_DATA_URL.test(element.getAttribute('href') ?? '') || IMAGE_DATA_URL.test(element.getAttribute('href') ?? ''));
    for (const attr of [...element.attributes]) {
      const n = attr.name;
      let keep = false;
      if (attr.namespaceURI !== null || attr.prefix !== null || n.includes(':')) keep = false;
      else if (n === 'dir' || n === 'title' || n === 'style') keep = true;
      else if (kept.includes(n)) keep = true;
      else if (name === 'a' && n === 'href') keep = isAttachment || EXTERNAL_LINK.test(attr.value);
      else if (name === 'a' && n === 'data-attachment') keep = isAttachment;
      if (!keep) element.removeAttributeNode(attr);
    }
    if (element.hasAttribute('style')) cleanStyle(element);
  };

  const isChecklist = (element) => element?.localName === 'ul' && element.hasAttribute('data-checklist');

  // Unwrapping can leave a tree that the HTML parser would not build (an item
  // directly inside an item, say); such a result is read once more from its
  // own serialization so that reading a stored body again changes nothing.
  const readNoteBody = (html) => {
    let root = parseScratch(String(html ?? ''));
    let changed = sanitizeTree(root);
    for (let round = 0; changed && round < 4; round++) {
      const once = serialize(root);
      root = parseScratch(once);
      changed = sanitizeTree(root) || serializeCopy(root) !== once;
    }
    return root;
  };
  const serializeCopy = (fragment) => {
    const holder = document.createElement('template');
    holder.content.append(fragment.cloneNode(true));
    return holder.innerHTML;
  };

  // Sanitizes in place; answers whether an element was unwrapped.
  const sanitizeTree = (root) => {
    let unwrapped = false;
    for (const element of [...root.querySelectorAll('*')]) {
      if (!root.contains(element)) continue;
      const name = element.localName;
      if (element.namespaceURI === HTML_NS && name === 'video') {
        const video = cleanVideo(element);
        if (video) element.replaceWith(video);
        else element.remove();
        continue;
      }
      if (element.namespaceURI !== HTML_NS || DISCARDED.has(name)) {
        element.remove();
        continue;
      }
      if (!ALLOWED.has(name)) {
        element.replaceWith(...element.childNodes);
        unwrapped = true;
        continue;
      }
      if (name === 'img' && !isRasterImage(element.getAttribute('src'))) {
        replaceImage(element);
        continue;
      }
      cleanAttributes(element, name);
      if (name === 'ul' && element.hasAttribute('data-checklist')) {
        if (element.getAttribute('data-checklist').toLowerCase() === 'false') element.removeAttribute('data-checklist');
        else element.setAttribute('data-checklist', '');
      }
      if (name === 'li') {
        if (isChecklist(element.parentElement)) {
          const checked = (element.getAttribute('data-checked') ?? '').toLowerCase() === 'true';
          element.setAttribute('data-checked', checked ? 'true' : 'false');
        } else {
          element.removeAttribute('data-checked');
        }
      }
    }
    return unwrapped;
  };

  // Serializes a fragment without placing it in the page.
  const serialize = (fragment) => {
    const holder = document.createElement('template');
    holder.content.append(fragment);
    return holder.innerHTML;
  };

  // ---- Notes --------------------------------------------------------------

  const newNoteID = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  };
  const cleanDevice = (value) => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);
  const setNoteDevice = (note, name) => {
    const device = cleanDevice(name);
    if (device === undefined) delete note.device;
    else note.device = device;
  };

  // ---- Tags ---------------------------------------------------------------

  const TAG = /(?<![\p{L}\p{M}\p{Nd}_#])#[\p{L}\p{M}\p{Nd}_]+/gu;
  const TAG_TERM = /^#[\p{L}\p{M}\p{Nd}_]+$/u;
  const isTagTerm = (term) => TAG_TERM.test(term);
  const isVideoFilter = (term) => term.toLowerCase() === 'is:video';
  const BLOCKS = new Set(('ADDRESS ARTICLE ASIDE BLOCKQUOTE BR DD DIV DL DT FIGCAPTION FIGURE FOOTER H1 H2 H3 H4 H5 H6 ' +
    'HEADER HR LI MAIN OL P PRE SECTION TABLE TBODY TD TH THEAD TR UL').split(' '));
  const SKIPPED = new Set(['SCRIPT', 'STYLE', 'TEMPLATE']);

  const scanBodyTags = (root) => {
    const segments = [];
    let text = '';
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) {
          segments.push({ node: child, start: text.length });
          text += child.data;
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          const tag = child.tagName.toUpperCase();
          if (SKIPPED.has(tag)) continue;
          const block = BLOCKS.has(tag);
          if (block) text += ' ';
          walk(child);
          if (block || tag === 'IMG') text += ' ';
        }
      }
    };
    walk(root);
    const matches = [];
    for (const m of text.matchAll(TAG)) matches.push({ start: m.index, end: m.index + m[0].length, tag: m[0] });
    return { segments, text, matches };
  };

  // Strips data URL payloads before a body is read for text and tags.
  const DATA_PAYLOAD = /data:[^"'<>\s]*?;base64,[A-Za-z0-9+/=]*/gi;
  const TEXT_BREAKS = new Set(['BR', 'P', 'DIV', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'BLOCKQUOTE']);

  const buildNoteText = (html, videoName) => {
    const root = parseScratch(html.replace(DATA_PAYLOAD, ''));
    const first = root.querySelector('p, li');
    const excerpt = first ? first.textContent.trim() : '';
    const tags = new Map();
    for (const match of scanBodyTags(root).matches) {
      const key = match.tag.toLowerCase();
      if (!tags.has(key)) tags.set(key, match.tag);
    }
    let text = '';
    const walk = (node) => {
      for (let child = node.firstChild; child; child = child.nextSibling) {
        if (child.nodeType === Node.TEXT_NODE) text += child.data;
        else if (child.nodeType === Node.ELEMENT_NODE) {
          walk(child);
          if (TEXT_BREAKS.has(child.tagName.toUpperCase())) text += ' ';
        }
      }
    };
    walk(root);
    if (videoName) text += ' ' + videoName;
    text = text.replace(/\s+/g, ' ').trim();
    return { html, excerpt, text, lower: text.toLocaleLowerCase(), tags };
  };

  // ---- Formats ------------------------------------------------------------

  const formatDuration = (ms) => {
    const total = Math.round(Number(ms) / 1000) || 0;
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const seconds = String(total % 60).padStart(2, '0');
    return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}` : `${minutes}:${seconds}`;
  };
  const formatSize = (bytes) => {
    let value = Number(bytes);
    if (!(value > 0)) return '';
    const units = ['bytes', 'KB', 'MB', 'GB'];
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
      value /= 1000;
      unit++;
    }
    if (unit === 0) return `${value} bytes`;
    return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
  };

  const PATTERN = /^(?:'(?:[^']|'')*'|y+|M+|L+|d+|[^A-Za-z'])+$/;
  const PATTERN_TOKEN = /'(?:[^']|'')*'|y+|M+|L+|d+|[^A-Za-z']/g;

  // Date settings and formatters, made once per mount.
  const makeDates = () => {
    const raw = window.notebookDateLocale;
    const settings = raw && typeof raw === 'object' ? raw
      : { locale: typeof window.notebookLocale === 'string' ? window.notebookLocale.split('@')[0] : '' };
    const localeTag = typeof settings.locale === 'string' && settings.locale !== '' ? settings.locale : undefined;
    const calendar = settings.calendar || undefined;
    const hourCycle = settings.hourCycle || undefined;
    const make = (options, withCycle) => {
      const base = { ...options };
      if (withCycle && hourCycle) base.hourCycle = hourCycle;
      try {
        return new Intl.DateTimeFormat(localeTag, calendar ? { ...base, calendar } : base);
      } catch {
        try {
          return new Intl.DateTimeFormat(localeTag, base);
        } catch {
          try {
            return new Intl.DateTimeFormat(undefined, base);
          } catch {
            // An hour cycle the platform refuses: the options alone.
            return new Intl.DateTimeFormat(undefined, options);
          }
        }
      }
    };
    const mediumDate = make({ dateStyle: 'medium' }, false);
    const mediumTime = make({ timeStyle: 'medium' }, true);
    const mediumDateTime = make({ dateStyle: 'medium', timeStyle: 'medium' }, true);
    const pattern = typeof settings.mediumDatePattern === 'string' && PATTERN.test(settings.mediumDatePattern)
      ? settings.mediumDatePattern : null;
    const parts = pattern ? {
      year: make({ year: 'numeric' }), year2: make({ year: '2-digit' }),
      month: make({ month: 'numeric' }), month2: make({ month: '2-digit' }),
      monthShort: make({ month: 'short' }), monthLong: make({ month: 'long' }),
      day: make({ day: 'numeric' }), day2: make({ day: '2-digit' }),
    } : null;
    const field = (formatter, type, date) => formatter.formatToParts(date).find((p) => p.type === type)?.value ?? '';
    const patternDate = (date) => pattern.replace(PATTERN_TOKEN, (token) => {
      if (token.startsWith("'")) return token.length === 2 ? "'" : token.slice(1, -1).replace(/''/g, "'");
      const n = token.length;
      switch (token[0]) {
        case 'y': return field(n === 2 ? parts.year2 : parts.year, 'year', date);
        case 'M':
        case 'L':
          return field(n === 1 ? parts.month : n === 2 ? parts.month2 : n === 3 ? parts.monthShort : parts.monthLong,
            'month', date);
        case 'd': return field(n >= 2 ? parts.day2 : parts.day, 'day', date);
        default: return token;
      }
    });
    const validDate = (ms) => {
      if (typeof ms !== 'number' || !Number.isFinite(ms)) return null;
      const date = new Date(ms);
      return Number.isNaN(date.getTime()) ? null : date;
    };
    return {
      localeTag,
      validDate,
      formatDate: (ms) => {
        const date = validDate(ms);
        if (!date) return '';
        return pattern ? patternDate(date) : mediumDate.format(date);
      },
      formatDateTime: (ms) => {
        const date = validDate(ms);
        if (!date) return 'Unknown';
        return pattern ? `${patternDate(date)}, ${mediumTime.format(date)}` : mediumDateTime.format(date);
      },
    };
  };

  // Version rule of an edit period or a run of checklist toggles: the origin
  // goes to the front of the history when the note first differs from it and
  // leaves again when the note is back to it. Returns whether it is archived.
  const applyVersionRule = (note, origin, archived, currentDevice) => {
    const differs = note.title !== origin.title || note.body !== origin.body;
    if (differs && !archived) {
      if (!Array.isArray(note.history)) note.history = [];
      note.history.unshift(origin);
    } else if (!differs && archived && Array.isArray(note.history)) {
      note.history.shift();
    }
    setNoteDevice(note, differs ? currentDevice : origin.device);
    return differs;
  };

  const SORTS = ['updated', 'newest', 'oldest', 'title'];

  // ---- Mount --------------------------------------------------------------

  const mount = () => {
    const rootContainer = document.getElementById('notebook-ui');
    const template = document.getElementById('notebook-window');
    if (!rootContainer || !template) return;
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
    drawWordmark($('canvas.wordmark'));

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
      deleteDialog: $('[data-delete-confirmation]'),
      deleteHeading: $('#delete-heading'),
      deleteDescription: $('#delete-description'),
      deleteCancel: $('[data-delete-cancel]'),
      deleteConfirm: $('[data-delete-confirm]'),
    };

    // Formatting-shortcuts dialog.
    el.formatHelp.addEventListener('click', () => {
      el.formatShortcuts.showModal();
      el.formatShortcutsClose.focus();
    });
    el.formatShortcutsClose.addEventListener('click', () => {
      el.formatShortcuts.close();
      el.formatHelp.focus();
    });
    el.formatShortcuts.addEventListener('cancel', () => requestAnimationFrame(() => el.formatHelp.focus()));

    // Esc guard: an Esc that a dialog's own cancel already used acts no further.
    let dialogCanceledByEscape = false;
    let escapeTimer = 0;
    document.addEventListener('cancel', () => {
      dialogCanceledByEscape = true;
      clearTimeout(escapeTimer);
      escapeTimer = setTimeout(() => { dialogCanceledByEscape = false; }, 1000);
    }, true);
    document.addEventListener('keyup', (e) => { if (e.key === 'Escape') dialogCanceledByEscape = false; });
    const escapeClosedDialog = (e) => {
      if (e.key !== 'Escape' || !dialogCanceledByEscape) return false;
      dialogCanceledByEscape = false;
      return true;
    };

    if (launchDraft || !media) {
      el.newVideo.hidden = true;
    } else if (!isMac) {
      el.newVideo.querySelector('kbd').textContent = 'Ctrl Shift N';
      el.newVideo.setAttribute('aria-keyshortcuts', 'Control+Shift+N');
    }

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
    const setStatus = (text) => { el.status.textContent = text; };
    const post = (name, payload) => window.webkit?.messageHandlers?.[name]?.postMessage(payload);

    // ---- Note list ----

    const blankNote = () => {
      const now = Date.now();
      const note = { id: newNoteID(), title: '', body: '<p><br></p>', created: now, updated: now };
      setNoteDevice(note, currentDevice);
      return note;
    };
    const migrate = (html, time) => {
      const fragment = readNoteBody(html);
      let title = '';
      const first = fragment.firstElementChild;
      if (first && first.localName === 'h1') {
        title = first.textContent.trim();
        first.remove();
      }
      return { id: newNoteID(), title, body: serialize(fragment), created: time, updated: time };
    };
    const initial = window.initialNotes && typeof window.initialNotes === 'object' ? window.initialNotes : null;
    let notes;
    let fromLegacy = false;
    if (launchDraft) {
      notes = [blankNote()];
    } else if (initial && Array.isArray(initial.legacyNotes)) {
      const date = typeof initial.legacyDate === 'number' ? initial.legacyDate : Date.now();
      notes = initial.legacyNotes.map((html) => migrate(String(html), date));
      fromLegacy = true;
    } else if (initial && Array.isArray(initial.notes)) {
      notes = initial.notes.filter((n) => n && typeof n === 'object');
    } else {
      const now = Date.now();
      notes = [{ id: newNoteID(), title: 'Welcome to Notebook',
        body: '<p>Start a new note with <strong>⌘ N</strong>, or press <strong>E</strong> to edit this one.</p>',
        created: now, updated: now }];
      setNoteDevice(notes[0], currentDevice);
    }
    if (notes.length === 0) notes.push(blankNote());

    const textCache = new WeakMap();
    const noteText = (item) => {
      const html = typeof item.body === 'string' ? item.body : '';
      const cached = textCache.get(item);
      if (cached && cached.html === html) return cached;
      const videoName = item.video && typeof item.video.name === 'string' ? item.video.name : '';
      const built = buildNoteText(html, videoName);
      textCache.set(item, built);
      return built;
    };

    // ---- Page state ----

    let selected = 0;
    let searching = false;
    let searchPreview = null;
    let shown = null;
    let sortOrder = SORTS.includes(initial?.sort) ? initial.sort : 'updated';
    let entries = null;
    let visibleRows = [];
    let markedRow = null;
    let lastTagEntries = null;
    let knownTags = [];
    let longestTagLength = 0;
    let tagsExpanded = false;
    let showVideoPreviews = Boolean(window.notebookShowVideoPreviews);
    let inlineTagLinks = [];
    let versionIndex = -1;
    let historyOpen = false;
    let pendingRemoval = null;
    const rows = new WeakMap();

    // Seams filled by the editing surface: entering and finishing editing,
    // and the reading view's image and checklist controls.
    let editing = false;
    let editingBlocked = false;
    let viewChecklistOrigin = null;
    const setEditing = (flag) => {
      void flag;
    };
    const finishEdit = () => {
      if (!editing) return;
      setEditing(false);
    };
    const updateChecklistControls = () => {};
    const updateImageControls = () => {};
    // Seam of the video player: shows, updates or removes the video pane.
    const showVideoHeader = (note) => {
      void note;
    };

    const updateEditingAvailability = () => {
      el.body.contentEditable = editing && !editingBlocked ? 'true' : 'false';
      el.titleInput.readOnly = editingBlocked;
      el.titleView.disabled = editingBlocked || historyOpen;
      for (const button of [el.edit, el.newButton, el.deleteNote, el.deleteVersion, el.deleteConfirm]) {
        button.disabled = editingBlocked;
      }
      el.restore.disabled = editingBlocked || shownVersionEqualsNote();
      el.formatBar.inert = editingBlocked;
      for (const box of el.body.querySelectorAll('input.checklist-box')) box.disabled = editingBlocked || historyOpen;
    };

    const persist = () => {
      post('save', { notes, sort: sortOrder });
    };

    // ---- Showing notes ----

    const displayNoteBody = (html, note) => {
      el.body.replaceChildren(readNoteBody(html));
      showVideoHeader(note);
    };

    const setTime = (time, ms) => {
      const date = validDate(ms);
      if (!date) {
        time.removeAttribute('datetime');
        time.textContent = 'Unknown';
      } else {
        time.setAttribute('datetime', date.toISOString());
        time.textContent = formatDateTime(ms);
      }
    };
    const showNoteDates = (note, version) => {
      el.updateLabel.textContent = version ? 'Version saved' : 'Updated';
      setTime(el.created, note.created);
      setTime(el.updated, version ? version.date : note.updated);
      const device = historyOpen ? cleanDevice(version ? version.device : note.device) : undefined;
      el.deviceWrap.hidden = device === undefined;
      el.device.textContent = device ?? '';
    };

    const tagLink = (tag, label = tag) => {
      const link = document.createElement('a');
      link.href = '#';
      link.tabIndex = 0;
      link.textContent = label;
      link.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        toggleTag(tag);
      });
      return link;
    };

    const showBodyTags = (item) => {
      const tags = [...noteText(item).tags.values()];
      el.noteTags.replaceChildren(...tags.map((tag) => tagLink(tag)));
      el.noteTags.hidden = tags.length === 0;
      inlineTagLinks = [];
      if (tags.length === 0) return;
      const { segments, matches } = scanBodyTags(el.body);
      const parts = [];
      for (const match of matches) {
        for (const seg of segments) {
          const from = Math.max(match.start, seg.start);
          const to = Math.min(match.end, seg.start + seg.node.data.length);
          if (from >= to) continue;
          if (seg.node.parentElement?.closest('a, button')) continue;
          parts.push({ node: seg.node, from: from - seg.start, to: to - seg.start, tag: match.tag });
        }
      }
      for (let i = parts.length - 1; i >= 0; i--) {
        const part = parts[i];
        if (part.to < part.node.data.length) part.node.splitText(part.to);
        const middle = part.from > 0 ? part.node.splitText(part.from) : part.node;
        const link = tagLink(part.tag, middle.data);
        if (middle.data !== part.tag) link.setAttribute('aria-label', part.tag);
        middle.replaceWith(link);
        inlineTagLinks.push(link);
      }
    };

    const showNote = (index) => {
      const note = notes[index];
      if (!note) return;
      shown = index;
      viewChecklistOrigin = null;
      displayNoteBody(note.body, note);
      showBodyTags(note);
      updateChecklistControls();
      updateImageControls();
      el.body.scrollTop = 0;
      el.titleInput.value = typeof note.title === 'string' ? note.title : '';
      el.titleView.textContent = displayTitle(note);
      showNoteDates(note);
    };

    // ---- Rows ----

    const searchTerms = () => el.search.value.trim().split(/\s+/).filter((t) => t !== '');
    const hasTagFilter = () => searchTerms().some((t) => isTagTerm(t) || isVideoFilter(t));
    const rowFor = (index) => (index === null || index === undefined ? null
      : el.list.querySelector(`[data-index="${index}"]`));

    const compareTimes = (a, b, newestFirst) => {
      const va = validDate(a) ? a : null;
      const vb = validDate(b) ? b : null;
      // A note without a valid time is ranked after every note with one, so
      // the order stays consistent; notes that tie keep the later one first.
      if (va === null || vb === null) return (va === null) - (vb === null);
      return newestFirst ? vb - va : va - vb;
    };
    const compareEntries = (a, b) => {
      let c = 0;
      switch (sortOrder) {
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
        open(Number(row.dataset.index), true, hasTagFilter());
      });
      const state = { row, title, date, excerpt, chips, thumb: null, thumbKey: null, excerptText: null, chipsKey: null };
      rows.set(entry.note, state);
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
      const key = `${showVideoPreviews}|${poster.length}|${duration}`;
      if (key === state.thumbKey) return;
      state.thumbKey = key;
      const children = [];
      if (showVideoPreviews && poster && isRasterImage(poster)) {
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
      const state = rows.get(entry.note) ?? buildRow(entry);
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
      const tags = [...noteText(note).tags.values()];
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
      return row;
    };

    const markResult = (row) => {
      if (markedRow && markedRow !== row) {
        markedRow.setAttribute('aria-current', 'false');
        markedRow.tabIndex = -1;
      }
      markedRow = row ?? null;
      if (row) {
        row.setAttribute('aria-current', 'true');
        row.tabIndex = 0;
      }
    };

    const previewResult = (row) => {
      const index = row ? Number(row.dataset.index) : null;
      if (index !== searchPreview) {
        showNote(index ?? selected);
        searchPreview = index;
      }
      markResult(row);
      row?.scrollIntoView({ block: 'nearest' });
    };

    const renderNotes = (reuseOrder = false) => {
      const scroll = el.list.scrollTop;
      const terms = searchTerms();
      const tagTerms = [];
      const textTerms = [];
      let videoFilter = false;
      for (const term of terms) {
        if (isVideoFilter(term)) videoFilter = true;
        else if (isTagTerm(term)) tagTerms.push(term.toLowerCase());
        else textTerms.push(term.toLocaleLowerCase());
      }
      if (!reuseOrder || !entries) {
        entries = notes.map((note, index) => ({ note, index, title: displayTitle(note) }));
        entries.sort(compareEntries);
      }
      const active = new Set(tagTerms);
      if (videoFilter) active.add('is:video');
      renderTagCounts(entries, active);
      const kept = [];
      for (const entry of entries) {
        const text = noteText(entry.note);
        if (tagTerms.some((t) => !text.tags.has(t))) continue;
        if (videoFilter && !(entry.note.video && typeof entry.note.video === 'object')) continue;
        const lowerTitle = entry.title.toLocaleLowerCase();
        if (textTerms.some((t) => !text.lower.includes(t) && !lowerTitle.includes(t))) continue;
        let excerpt = text.excerpt;
        if (textTerms.length) {
          const positions = textTerms.map((t) => text.lower.indexOf(t)).filter((p) => p >= 0);
          const start = positions.length ? Math.max(0, Math.min(...positions) - 24) : 0;
          const slice = text.text.slice(start, start + 120);
          excerpt = (start > 0 ? '…' : '') + slice + (start + 120 < text.text.length ? '…' : '');
        }
        kept.push(updateRow(entry, excerpt));
      }
      const same = kept.length === visibleRows.length && kept.every((row, i) => row === visibleRows[i]);
      if (!same || kept.length === 0) {
        if (kept.length) {
          el.list.replaceChildren(...kept);
        } else {
          const empty = document.createElement('p');
          empty.className = 'note-empty';
          empty.textContent = 'No matching notes';
          el.list.replaceChildren(empty);
          if (markedRow && !kept.includes(markedRow)) markResult(null);
        }
        visibleRows = kept;
        el.list.scrollTop = scroll;
      }
      if (!searching) {
        markResult(rowFor(selected) ?? kept[0] ?? null);
      } else {
        const row = rowFor(searchPreview);
        previewResult(row ?? kept[0] ?? null);
      }
      for (const link of el.noteTags.querySelectorAll('a')) {
        if (active.has(link.textContent.toLowerCase())) link.setAttribute('aria-current', 'true');
        else link.removeAttribute('aria-current');
      }
    };

    // ---- Tag panel ----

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
      button.addEventListener('click', () => toggleTag(key === 'is:video' ? 'is:video' : label, key));
      return button;
    };

    const renderTagCounts = (list, active) => {
      if (list === lastTagEntries) {
        for (const button of el.tagCounts.querySelectorAll('[data-tag]')) {
          button.setAttribute('aria-pressed', String(active.has(button.dataset.tag)));
        }
        return;
      }
      lastTagEntries = list;
      const counts = new Map();
      let videos = 0;
      for (const entry of list) {
        if (entry.note.video && typeof entry.note.video === 'object') videos++;
        for (const [key, display] of noteText(entry.note).tags) {
          const found = counts.get(key);
          if (found) found.count++;
          else counts.set(key, { key, display, count: 1 });
        }
      }
      const sorted = [...counts.values()].sort((a, b) => collator.compare(a.key, b.key));
      knownTags = sorted.map(({ key, display }) => ({ key, display }));
      longestTagLength = sorted.reduce((n, t) => Math.max(n, t.key.length), 0);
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
      entries = null;
      lastTagEntries = null;
      renderNotes();
      if (tagsExpanded) {
        el.tagCounts.querySelectorAll('[data-tag]')[6]?.focus();
      } else {
        el.tagCounts.scrollTop = 0;
        el.tagMore.focus();
      }
    });

    const tagPanelItems = () => [...el.tagCounts.querySelectorAll('[data-tag]'), ...(el.tagMore.hidden ? [] : [el.tagMore])];

    // ---- Opening, search, navigation ----

    const focusRow = (row, scroll = true) => {
      if (!row) return;
      if (scroll) row.scrollIntoView({ block: 'nearest' });
      row.focus({ preventScroll: true });
    };

    const clearSearch = () => {
      searching = false;
      el.search.value = '';
      searchPreview = null;
      renderNotes();
    };

    const open = (index, focus, keepSearch) => {
      finishEdit();
      selected = index;
      if (keepSearch) {
        previewResult(rowFor(index));
      } else {
        if (searching) clearSearch();
        showNote(index);
        markResult(rowFor(index));
      }
      if (focus) focusRow(rowFor(index));
    };

    const enterSearch = (noRedraw = false) => {
      if (searching) return;
      finishEdit();
      searching = true;
      searchPreview = shown === selected ? selected : null;
      previewResult(rowFor(selected));
      if (!noRedraw) renderNotes();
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
    };

    const toggleTag = (tag, panelKey) => {
      if (historyOpen) closeHistory();
      finishEdit();
      const lower = tag.toLowerCase();
      const terms = searchTerms();
      const remaining = terms.filter((t) => t.toLowerCase() !== lower);
      if (remaining.length === terms.length) remaining.push(tag);
      el.search.value = remaining.join(' ');
      searching = true;
      searchPreview = null;
      renderNotes();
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

    const browse = (key, fromRow) => {
      const list = [...el.list.querySelectorAll('[data-index]')];
      if (!list.length) return;
      const current = fromRow ?? rowFor(searching ? searchPreview ?? selected : selected);
      const target = navigationTarget(list, current, key, el.list);
      if (!target) return;
      if (!searching) {
        open(Number(target.dataset.index), false, false);
        focusRow(target);
      } else {
        previewResult(target);
      }
    };

    el.search.addEventListener('focus', () => enterSearch());
    el.search.addEventListener('input', () => {
      enterSearch(true);
      renderNotes(true);
    });
    el.search.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      if (searchPreview === null) return;
      open(searchPreview, false, hasTagFilter());
      focusNoteBody();
    });

    const newNote = () => {
      if (editingBlocked) return;
      finishEdit();
      notes.push(blankNote());
      entries = null;
      open(notes.length - 1, false, false);
      renderNotes();
      setEditing(true);
      if (editing) el.titleInput.focus();
      persist();
    };
    el.newButton.addEventListener('click', newNote);
    el.browseButton.addEventListener('click', () => focusRow(rowFor(selected) ?? el.list.querySelector('[data-index]')));
    el.edit.addEventListener('click', () => setEditing(true));

    // ---- Sort ----

    const sortEntries = () => [...el.sortMenu.querySelectorAll('[data-order]')];
    const labelOf = (order) => sortEntries().find((b) => b.dataset.order === order)?.textContent ?? '';
    const updateSortButton = () => {
      const label = labelOf(sortOrder);
      el.sortButton.title = `Sort notes · ${label} · S to cycle`;
      el.sortLabel.textContent = label;
      for (const b of sortEntries()) b.setAttribute('aria-checked', String(b.dataset.order === sortOrder));
    };
    const selectSort = (order) => {
      if (order === sortOrder) return;
      sortOrder = order;
      updateSortButton();
      const focusedRow = el.list.contains(document.activeElement) && document.activeElement.dataset?.index !== undefined
        ? notes[Number(document.activeElement.dataset.index)] : null;
      entries = null;
      renderNotes();
      if (focusedRow) focusRow(rowFor(notes.indexOf(focusedRow)));
      persist();
    };
    const cycleSort = () => selectSort(SORTS[(SORTS.indexOf(sortOrder) + 1) % SORTS.length]);
    const sortMenuOpen = () => !el.sortMenu.hidden;
    const openSortMenu = () => {
      el.sortMenu.hidden = false;
      el.sortButton.setAttribute('aria-expanded', 'true');
      sortEntries().find((b) => b.dataset.order === sortOrder)?.focus();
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
      } else if (shortcutLetter(e) === 's' && !e.shiftKey && !editing && !e.repeat) {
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
        navigationTarget(items, document.activeElement, e.key, el.sortMenu)?.focus();
      } else return;
      e.preventDefault();
      e.stopPropagation();
    });
    el.tools.addEventListener('focusout', (e) => {
      const next = e.relatedTarget;
      if (sortMenuOpen() && next && next !== el.sortButton && !el.sortMenu.contains(next)) closeSortMenu();
    });

    // ---- History ----

    const snapshot = (note) => {
      const version = { title: note.title, body: note.body, date: note.updated };
      const device = cleanDevice(note.device);
      if (device !== undefined) version.device = device;
      return version;
    };
    const selectedNote = () => notes[selected];
    const shownVersion = () => {
      const history = Array.isArray(selectedNote()?.history) ? selectedNote().history : [];
      return versionIndex >= 0 && history[versionIndex] ? history[versionIndex] : null;
    };
    function shownVersionEqualsNote() {
      const version = shownVersion();
      const note = selectedNote();
      return !version || (version.title === note.title && version.body === note.body);
    }

    const noteButtons = [el.newButton, el.edit, el.browseButton, el.deleteNote];

    const versionButton = (title, date, device, position) => {
      const button = document.createElement('button');
      button.type = 'button';
      const span = document.createElement('span');
      span.className = 'version-title';
      span.textContent = title;
      button.append(span);
      const clean = cleanDevice(device);
      if (clean !== undefined) {
        const small = document.createElement('small');
        small.className = 'version-device';
        small.setAttribute('data-version-device', '');
        small.textContent = clean;
        button.append(small);
      }
      const time = document.createElement('time');
      time.setAttribute('data-version-date', '');
      setTime(time, date);
      button.append(time);
      button.addEventListener('click', () => selectVersion(position, true));
      return button;
    };

    const renderHistory = () => {
      const note = selectedNote();
      const history = Array.isArray(note.history) ? note.history : [];
      const items = [versionButton('Current version', note.updated, note.device, -1)];
      if (history.length === 0) {
        const p = document.createElement('p');
        p.textContent = 'No saved versions yet.';
        items.push(p);
      }
      history.forEach((version, i) => {
        const title = displayTitle({ title: version?.title, created: note.created });
        items.push(versionButton(title, version?.date, version?.device, i));
      });
      el.versions.replaceChildren(...items);
    };
    const versionButtons = () => [...el.versions.querySelectorAll('button')];

    const selectVersion = (position, focus) => {
      versionIndex = position;
      const note = selectedNote();
      const version = shownVersion();
      const item = version ?? note;
      el.titleView.textContent = displayTitle({ title: item.title, created: note.created });
      showNoteDates(note, version ?? undefined);
      viewChecklistOrigin = null;
      displayNoteBody(typeof item.body === 'string' ? item.body : '', note);
      showBodyTags(item);
      updateChecklistControls();
      updateImageControls();
      el.body.scrollTop = 0;
      el.restore.hidden = !version;
      el.deleteVersion.hidden = !version;
      el.restore.disabled = editingBlocked || shownVersionEqualsNote();
      const buttons = versionButtons();
      buttons.forEach((b, i) => {
        if (i === position + 1) b.setAttribute('aria-current', 'true');
        else b.removeAttribute('aria-current');
      });
      if (focus) buttons[position + 1]?.focus();
    };

    const openHistory = () => {
      finishEdit();
      if (searching) clearSearch();
      historyOpen = true;
      el.historyPane.hidden = false;
      el.notesPane.hidden = true;
      el.aside.setAttribute('aria-label', 'Version history');
      el.titleView.disabled = true;
      el.history.setAttribute('aria-pressed', 'true');
      for (const b of noteButtons) b.hidden = true;
      renderHistory();
      selectVersion(-1, true);
      updateEditingAvailability();
    };
    function closeHistory() {
      historyOpen = false;
      versionIndex = -1;
      el.historyPane.hidden = true;
      el.notesPane.hidden = false;
      el.aside.setAttribute('aria-label', 'Notes');
      el.history.setAttribute('aria-pressed', 'false');
      for (const b of noteButtons) b.hidden = false;
      el.restore.hidden = true;
      el.deleteVersion.hidden = true;
      updateEditingAvailability();
      open(selected, true, false);
    }
    const toggleHistory = () => (historyOpen ? closeHistory() : openHistory());
    el.history.addEventListener('click', toggleHistory);

    el.restore.addEventListener('click', () => {
      const version = shownVersion();
      if (!version || el.restore.disabled) return;
      const note = selectedNote();
      if (!Array.isArray(note.history)) note.history = [];
      note.history.unshift(snapshot(note));
      note.title = version.title;
      note.body = version.body;
      note.updated = Date.now();
      setNoteDevice(note, currentDevice);
      entries = null;
      persist();
      closeHistory();
    });

    el.deleteVersion.addEventListener('click', () => {
      const version = shownVersion();
      if (!version || el.deleteVersion.disabled) return;
      const position = versionIndex;
      const device = cleanDevice(version.device);
      const description = `Remove the saved version from ${formatDateTime(version.date)}` +
        (device !== undefined ? ` (${device})` : '') + '?';
      askToDelete('Delete version', description, () => {
        const note = selectedNote();
        note.history.splice(position, 1);
        persist();
        renderHistory();
        const next = note.history.length === 0 ? -1 : Math.min(position, note.history.length - 1);
        selectVersion(next, true);
      });
    });

    // ---- Delete confirmation ----

    const closeDeleteConfirmation = () => {
      pendingRemoval = null;
      if (el.deleteDialog.open) el.deleteDialog.close();
    };
    const askToDelete = (label, description, removal) => {
      el.deleteHeading.textContent = `${label}?`;
      el.deleteDescription.textContent = description +
        (window.notebookHasSync ? ' Older encrypted copies may remain in your sync storage.' : '');
      el.deleteConfirm.textContent = label;
      pendingRemoval = removal;
      el.deleteDialog.showModal();
      el.deleteCancel.focus();
    };
    el.deleteCancel.addEventListener('click', closeDeleteConfirmation);
    el.deleteDialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      closeDeleteConfirmation();
    });
    el.deleteDialog.addEventListener('close', () => { pendingRemoval = null; });
    el.deleteConfirm.addEventListener('click', () => {
      if (el.deleteConfirm.disabled) return;
      const removal = pendingRemoval;
      closeDeleteConfirmation();
      removal?.();
    });
    el.deleteDialog.addEventListener('keydown', (e) => {
      if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return;
      const confirm = el.deleteConfirm.disabled ? el.deleteCancel : el.deleteConfirm;
      switch (e.key) {
        case 'Tab': (document.activeElement === el.deleteCancel ? confirm : el.deleteCancel).focus(); break;
        case 'ArrowLeft': case 'ArrowUp': el.deleteCancel.focus(); break;
        case 'ArrowRight': case 'ArrowDown': confirm.focus(); break;
        case 'Enter': if (!e.repeat) document.activeElement?.click?.(); break;
        case 'Escape': closeDeleteConfirmation(); break;
        default: return;
      }
      e.preventDefault();
      e.stopPropagation();
    });

    const deleteSelectedNote = () => {
      const note = selectedNote();
      askToDelete('Delete note', `Remove “${displayTitle(note)}” and its version history from the notebook?`, () => {
        const index = notes.indexOf(note);
        if (index < 0) return;
        const row = rowFor(index);
        const listed = [...el.list.querySelectorAll('[data-index]')];
        const at = listed.indexOf(row);
        const neighbourRow = listed[at + 1] ?? listed[at - 1] ?? listed[0];
        const neighbour = neighbourRow && neighbourRow !== row ? notes[Number(neighbourRow.dataset.index)] : null;
        notes.splice(index, 1);
        if (notes.length === 0) notes.push(blankNote());
        searchPreview = null;
        entries = null;
        const target = neighbour ? notes.indexOf(neighbour) : 0;
        selected = target;
        if (searching) {
          searching = false;
          el.search.value = '';
        }
        renderNotes();
        open(target, false, false);
        const targetRow = rowFor(target);
        targetRow?.scrollIntoView({ block: 'nearest' });
        targetRow?.focus({ preventScroll: true });
        persist();
      });
    };
    el.deleteNote.addEventListener('click', () => {
      if (el.deleteNote.disabled) return;
      deleteSelectedNote();
    });

    // ---- Clicks ----

    el.body.addEventListener('click', (e) => {
      const link = e.target instanceof Element ? e.target.closest('a') : null;
      if (!link || !el.body.contains(link)) return;
      e.preventDefault();
      if (editing) return;
      const href = link.getAttribute('href') ?? '';
      if (link.hasAttribute('data-attachment')) post('attachment', { name: link.getAttribute('data-attachment'), url: href });
      else post('openLink', href);
    });
    document.addEventListener('click', (e) => {
      const target = e.target instanceof Node ? e.target : null;
      if (sortMenuOpen() && target && !el.sortButton.contains(target) && !el.sortMenu.contains(target)) closeSortMenu();
      const inEditArea = target && [el.body, el.titleView, el.titleInput, el.formatBar, el.newButton, el.edit]
        .some((area) => area.contains(target));
      if (!inEditArea) finishEdit();
    });

    // ---- Keys ----

    const NAV = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);
    const inTools = (target) => el.tools.contains(target);
    const isRow = (target) => target instanceof Element && target.matches('[data-index]') && el.list.contains(target);
    const pageDialogOpen = () => document.querySelector('dialog[open]') !== null;

    // One key-down handler for the window; rules are tried in order and the
    // first that acts ends the handling. The editing surface, the reading
    // caret, check boxes and the video player add their rules at their places.
    const rules = [
      // Tag panel: navigation and Esc.
      (e, t) => {
        if (!plain(e) || !el.tagPanel.contains(t)) return false;
        if (NAV.has(e.key)) {
          navigationTarget(tagPanelItems(), t, e.key, el.tagCounts)?.focus();
          return true;
        }
        if (e.key === 'Escape') {
          const row = rowFor(searching ? searchPreview ?? selected : selected);
          (row ?? el.search).focus();
          return true;
        }
        return false;
      },
      // Enter on a row opens its note with the caret at the body's start.
      (e, t) => {
        if (e.key !== 'Enter' || !plain(e) || editing || !isRow(t) || e.repeat) return false;
        open(Number(t.dataset.index), false, hasTagFilter());
        focusNoteBody();
        return true;
      },
      // History.
      (e, t) => {
        if (shortcutLetter(e) !== 'h' || !plain(e) || e.repeat || editing || searching || inTools(t)) return false;
        toggleHistory();
        return true;
      },
      (e) => {
        if (!historyOpen) return false;
        if (commandOnly(e) && (e.key === 'Enter' || e.key === 'Backspace')) {
          if (!e.repeat && versionIndex >= 0) (e.key === 'Enter' ? el.restore : el.deleteVersion).click();
          return true;
        }
        if (e.key === 'Escape') {
          closeHistory();
          return true;
        }
        if (NAV.has(e.key) && plain(e)) {
          const buttons = versionButtons();
          const target = navigationTarget(buttons, buttons[versionIndex + 1], e.key, el.versions);
          if (target) selectVersion(buttons.indexOf(target) - 1, true);
          return true;
        }
        return 'pass';
      },
      // Delete the open note.
      (e, t) => {
        if (!commandOnly(e) || e.key !== 'Backspace' || editing || searching || t === el.search) return false;
        if (!e.repeat && !el.deleteNote.disabled) deleteSelectedNote();
        return true;
      },
      // Move through the list.
      (e, t) => {
        if (!NAV.has(e.key) || !plain(e)) return false;
        const onRow = isRow(t);
        const elsewhere = !editing && t !== el.sortButton && !el.tagPanel.contains(t) && t !== el.body &&
          !el.body.contains(t);
        if (!onRow && !elsewhere) return false;
        browse(e.key, onRow ? t : undefined);
        return true;
      },
      // Esc ends a search.
      (e) => {
        if (e.key !== 'Escape' || !searching) return false;
        clearSearch();
        showNote(selected);
        rowFor(selected)?.focus({ preventScroll: true });
        return true;
      },
      // S cycles the sort order.
      (e, t) => {
        if (shortcutLetter(e) !== 's' || !plain(e) || e.repeat || editing || searching || inTools(t)) return false;
        cycleSort();
        return true;
      },
      // Search.
      (e) => {
        if (!primary(e) || e.altKey || shortcutLetter(e) !== 'k') return false;
        if (launchDraft) return true;
        finishEdit();
        showSearch();
        return true;
      },
      // New note.
      (e) => {
        if (!primary(e) || e.altKey || e.shiftKey || shortcutLetter(e) !== 'n') return false;
        if (!launchDraft) newNote();
        return true;
      },
    ];

    document.addEventListener('keydown', (e) => {
      if (e.isComposing || e.keyCode === 229) return;
      if (pageDialogOpen() || sortMenuOpen()) return;
      if (escapeClosedDialog(e)) return;
      const target = e.target instanceof Element ? e.target : document.activeElement;
      for (const rule of rules) {
        const acted = rule(e, target);
        if (acted === 'pass') return;
        if (acted) {
          e.preventDefault();
          return;
        }
      }
    });

    // Notes added by native scripts and the bridge's events.
    window.notebookSetSyncing = (syncing, blockEditing = syncing) => {
      el.syncProgress.hidden = !syncing;
      const blocked = Boolean(blockEditing);
      if (blocked === editingBlocked) return;
      editingBlocked = blocked;
      updateEditingAvailability();
      if (blocked && el.deleteDialog.open) el.deleteCancel.focus();
    };

    // ---- End of the mount ----

    updateSortButton();
    renderNotes();
    const wanted = typeof window.notebookSelectedNoteID === 'string'
      ? notes.findIndex((n) => n.id === window.notebookSelectedNoteID) : -1;
    const firstRow = (wanted >= 0 ? rowFor(wanted) : null) ?? el.list.querySelector('[data-index]');
    selected = Number(firstRow.dataset.index);
    markResult(firstRow);
    showNote(selected);
    firstRow.focus({ preventScroll: true });
    window.notebookSetSyncing(Boolean(window.notebookInitialSyncing));
    updateEditingAvailability();
    if (fromLegacy && !launchDraft) persist();

    // Kept for the editing surface and the tag suggestions, which use them.
    void [applyVersionRule, formatSize, knownTags, longestTagLength, viewChecklistOrigin, inlineTagLinks, setStatus];
  };

  const GLYPHS = {
    T: [31, 4, 4, 4, 4, 4, 4],
    a: [0, 0, 14, 1, 15, 17, 15],
    r: [0, 0, 22, 25, 16, 16, 16],
    n: [0, 0, 22, 25, 17, 17, 17],
    i: [4, 0, 12, 4, 4, 4, 14],
    x: [0, 0, 17, 10, 4, 10, 17],
    l: [12, 4, 4, 4, 4, 4, 14],
    e: [0, 0, 14, 17, 31, 16, 15],
    f: [6, 9, 8, 28, 8, 8, 8],
  };
  function drawWordmark(canvas) {
    const context = canvas?.getContext?.('2d');
    if (!context) return;
    const word = 'Tarnixleaf';
    const step = canvas.width / 59;
    context.fillStyle = getComputedStyle(canvas).color;
    [...word].forEach((letter, l) => {
      (GLYPHS[letter] ?? []).forEach((mask, r) => {
        for (let c = 0; c < 5; c++) {
          if (!(mask & (16 >> c))) continue;
          context.beginPath();
          context.arc((6 * l + c + 0.5) * step, (r + 0.5) * step, 0.36 * step, 0, Math.PI * 2);
          context.fill();
        }
      });
    });
  }

  window.__tarnixMountEditor = mount;
  // A host with message handlers of its own and without the framework's page
  // interface gets the editor at once; the desktop application mounts it
  // through the page bridge.
  if (!window.__TARNIX__ && window.webkit?.messageHandlers) mount();
})();
