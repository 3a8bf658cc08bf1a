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
    const setStatus = (text) => {
      el.status.textContent = text;
      el.status.title = text;
    };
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

    // ---- Editing state ----

    let editing = false;
    let editingBlocked = false;
    let viewChecklistOrigin = null;
    let saveTimer = null;
    let originalVersion = null;
    let originalVersionArchived = false;
    let pausedRange = null;
    let closingFocus = null;
    let closing = false;
    let formatTimer = null;
    let pendingSplit = null;
    let imageTrigger = null;
    let linkRange = null;
    let insertionPoint = null;
    let ingestRunning = false;
    let ingestLabel = '';
    const imageControls = new WeakMap();
    const editable = () => editing && !editingBlocked;
    const elementOf = (node) => (node?.nodeType === Node.ELEMENT_NODE ? node : node?.parentElement ?? null);
    const inBody = (node) => Boolean(node) && el.body.contains(node);

    const updateEditingAvailability = () => {
      el.body.contentEditable = editing && !editingBlocked ? 'true' : 'false';
      el.titleInput.readOnly = editingBlocked;
      el.titleView.disabled = editingBlocked || historyOpen;
      for (const button of [el.edit, el.newButton, el.deleteNote, el.deleteVersion, el.deleteConfirm]) {
        button.disabled = editingBlocked;
      }
      el.restore.disabled = editingBlocked || shownVersionEqualsNote();
      el.formatBar.inert = editingBlocked;
      el.attach.inert = editingBlocked;
      for (const box of el.body.querySelectorAll('input.checklist-box')) box.disabled = editingBlocked || historyOpen;
    };

    // ---- Saving ----

    const persist = () => {
      post('save', { notes, sort: sortOrder });
    };

    // The caret guard after an inline code span never reaches storage.
    const editorHtml = () => el.body.innerHTML.replaceAll('</code>\u200b', '</code>');

    // Applies the editor to the open note; true when the note changed.
    const saveNote = (shouldPersist = true) => {
      const note = notes[selected];
      if (!note) return false;
      const title = launchDraft ? '' : el.titleInput.value;
      const body = editorHtml();
      if (title === note.title && body === note.body) return false;
      note.title = title;
      note.body = body;
      note.updated = Date.now();
      if (originalVersion) {
        originalVersionArchived = applyVersionRule(note, originalVersion, originalVersionArchived, currentDevice);
      } else {
        setNoteDevice(note, currentDevice);
      }
      showNoteDates(note);
      if (shouldPersist && !launchDraft) post('saveNote', { note, sort: sortOrder });
      return true;
    };
    const flushTyping = (shouldPersist = true) => {
      if (saveTimer === null) return false;
      clearTimeout(saveTimer);
      saveTimer = null;
      saveNote(shouldPersist);
      return true;
    };
    const queueTypingSave = () => {
      clearTimeout(saveTimer);
      saveTimer = setTimeout(() => flushTyping(), 500);
    };
    // Structural edits save at once and redraw the list.
    const saveStructure = () => {
      saveNote();
      entries = null;
      renderNotes();
    };

    const draftNote = () => {
      clearTimeout(saveTimer);
      saveTimer = null;
      saveNote(false);
      const filled = el.body.textContent.trim() !== '' ||
        el.body.querySelector('img, hr, video, [data-attachment]') !== null;
      return filled ? notes[0] : null;
    };
    const handOverDraft = () => {
      if (editingBlocked) return;
      const note = draftNote();
      window.notebookSetSyncing(false, true);
      el.done.disabled = true;
      post('openLibrary', { note });
    };

    // ---- Entering and leaving editing ----

    const unwrapChecklistView = () => {
      for (const item of el.body.querySelectorAll('[data-reading-active]')) item.removeAttribute('data-reading-active');
      let removed = false;
      for (const box of el.body.querySelectorAll('input.checklist-box')) {
        box.remove();
        removed = true;
      }
      for (const span of el.body.querySelectorAll('span.checklist-text')) {
        span.replaceWith(...span.childNodes);
        removed = true;
      }
      for (const list of el.body.querySelectorAll('ul[data-checklist][role="list"]')) list.removeAttribute('role');
      if (removed) el.body.normalize();
    };

    const setEditing = (flag) => {
      if (flag === editing || (flag && editingBlocked)) return;
      if (flag && searching) open(searchPreview ?? selected, false, false);
      editing = flag;
      if (flag) {
        viewChecklistOrigin = null;
        unwrapChecklistView();
        for (const link of inlineTagLinks) if (link.isConnected) link.replaceWith(document.createTextNode(link.textContent));
        inlineTagLinks = [];
        el.body.normalize();
        el.noteTags.hidden = true;
      } else {
        showBodyTags(selectedNote());
      }
      updateImageControls();
      if (!flag) updateChecklistControls();
      updateEditingAvailability();
      el.titleHeading.hidden = flag || launchDraft;
      el.titleInput.hidden = !flag || launchDraft;
      for (const button of [el.browseButton, el.edit, el.deleteNote]) button.hidden = flag || historyOpen;
      el.formatBar.hidden = !flag;
      el.attach.hidden = !flag;
      el.done.hidden = !flag;
      if (flag) {
        originalVersion = launchDraft ? null : snapshot(selectedNote());
        originalVersionArchived = false;
        el.body.setAttribute('role', 'textbox');
        el.body.setAttribute('aria-multiline', 'true');
        el.body.focus({ preventScroll: true });
      } else {
        originalVersion = null;
        originalVersionArchived = false;
        hideTagSuggestions();
        el.body.removeAttribute('role');
        el.body.removeAttribute('aria-multiline');
        el.moreMenu.open = false;
        el.titleView.textContent = displayTitle(selectedNote());
      }
      updateFormatting();
    };

    const finishEdit = () => {
      if (!editing) return;
      if (launchDraft) {
        handOverDraft();
        return;
      }
      if (!flushTyping()) saveNote();
      setEditing(false);
      entries = null;
      renderNotes();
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
    // The row of a listed note, put into the list when the window has not
    // drawn it; null for a note that is not listed.
    const rowFor = (index) => {
      const pos = index === null || index === undefined ? undefined : positions.get(index);
      return pos === undefined ? null : attachRow(pos);
    };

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
        open(Number(row.dataset.index), true, hasTagFilter());
      });
      const state = {
        row, note: entry.note, title, date, excerpt, chips, thumb: null, thumbKey: null, excerptText: null, chipsKey: null,
        pos: -1,
      };
      rows.set(entry.note, state);
      rowStates.set(row, state);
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
      return state;
    };

    const markResult = (row) => {
      if (markedRow && markedRow !== row) {
        markedRow.setAttribute('aria-current', 'false');
        markedRow.setAttribute('aria-selected', 'false');
        markedRow.tabIndex = -1;
      }
      markedRow = row ?? null;
      if (row) {
        row.setAttribute('aria-current', 'true');
        row.setAttribute('aria-selected', 'true');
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
      revealRow(row);
    };

    // ---- Row window ----
    // Only the rows in and near the visible part of the list are in the
    // page; the rest of the list is the listed entries. Rows sit at measured
    // (or, until drawn once, estimated) offsets inside one box whose height is
    // the whole list's, so the scroll bar stays true.

    let listed = [];
    let listedExcerpts = [];
    const positions = new Map(); // note index -> position in the list
    const notePositions = new Map(); // note record -> position in the list
    const rowStates = new WeakMap(); // row element -> its row state
    let rowHeights = new WeakMap(); // note record -> drawn height and gap
    let measuredSum = 0;
    let measuredCount = 0;
    let offsets = new Float64Array(1);
    let rowGap = null;
    const EXTRA_ROWS = 60;
    const rowBox = document.createElement('div');
    rowBox.className = 'note-rows';

    const positionOfRow = (row) => notePositions.get(rowStates.get(row)?.note);
    const estimatedHeight = () => (measuredCount ? measuredSum / measuredCount : 72);
    const placeRow = (state, pos) => {
      state.pos = pos;
      state.row.style.top = `${offsets[pos]}px`;
      state.row.setAttribute('aria-posinset', String(pos + 1));
      state.row.setAttribute('aria-setsize', String(listed.length));
    };
    const layoutRows = () => {
      const estimate = estimatedHeight();
      offsets = new Float64Array(listed.length + 1);
      for (let i = 0; i < listed.length; i++) offsets[i + 1] = offsets[i] + (rowHeights.get(listed[i].note) ?? estimate);
      rowBox.style.height = `${offsets[listed.length]}px`;
      for (const row of rowBox.children) placeRow(rowStates.get(row), positionOfRow(row));
    };
    const positionAt = (y) => {
      let lo = 0;
      let hi = listed.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (offsets[mid] <= y) lo = mid;
        else hi = mid - 1;
      }
      return lo;
    };
    // Puts the row at a position into the list, in list order, and returns it.
    const attachRow = (pos) => {
      const state = updateRow(listed[pos], listedExcerpts[pos]);
      placeRow(state, pos);
      if (state.row.parentNode !== rowBox) {
        let after = null;
        for (const row of rowBox.children) {
          if (rowStates.get(row).pos > pos) {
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
      positions.clear();
      notePositions.clear();
      listed.forEach((entry, i) => {
        positions.set(entry.index, i);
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
      for (const row of rowBox.children) {
        const height = row.offsetHeight;
        if (height === 0) return false;
        const note = rowStates.get(row).note;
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
      if (!listed.length || !rowBox.isConnected) return;
      for (let pass = 0; pass < 3; pass++) {
        const top = el.list.scrollTop;
        const first = Math.max(0, positionAt(top) - EXTRA_ROWS);
        const last = Math.min(listed.length - 1, positionAt(top + el.list.clientHeight) + EXTRA_ROWS);
        const keep = new Set();
        for (const row of [markedRow, document.activeElement]) {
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
        const before = offsets[anchor];
        layoutRows();
        if (top > 0) el.list.scrollTop = top + offsets[anchor] - before;
      }
    };
    // Scrolls a row into view (nearest edge) and draws the rows around it.
    const revealRow = (row) => {
      if (!row) return;
      row.scrollIntoView({ block: 'nearest' });
      drawWindow();
    };
    el.list.addEventListener('scroll', () => drawWindow(), { passive: true });
    let listWidth = null;
    new ResizeObserver(() => {
      const width = el.list.clientWidth;
      if (width !== listWidth) {
        // Chips wrap differently at another width: measure again.
        listWidth = width;
        rowHeights = new WeakMap();
        measuredSum = 0;
        measuredCount = 0;
      }
      if (!listed.length || !rowBox.isConnected) return;
      layoutRows();
      drawWindow();
    }).observe(el.list);

    // Locale-aware lower-casing is slow enough to show once per note per
    // keystroke, so each note keeps its lowered title while the title stays.
    const lowerTitles = new WeakMap();
    const lowerTitleOf = (entry) => {
      const cached = lowerTitles.get(entry.note);
      if (cached && cached.title === entry.title) return cached.lower;
      const lower = entry.title.toLocaleLowerCase();
      lowerTitles.set(entry.note, { title: entry.title, lower });
      return lower;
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
      const excerpts = [];
      for (const entry of entries) {
        const text = noteText(entry.note);
        if (tagTerms.some((t) => !text.tags.has(t))) continue;
        if (videoFilter && !(entry.note.video && typeof entry.note.video === 'object')) continue;
        if (textTerms.length && textTerms.some((t) => !text.lower.includes(t) && !lowerTitleOf(entry).includes(t))) continue;
        let excerpt = text.excerpt;
        if (textTerms.length) {
          const positions = textTerms.map((t) => text.lower.indexOf(t)).filter((p) => p >= 0);
          const start = positions.length ? Math.max(0, Math.min(...positions) - 24) : 0;
          const slice = text.text.slice(start, start + 120);
          excerpt = (start > 0 ? '…' : '') + slice + (start + 120 < text.text.length ? '…' : '');
        }
        kept.push(entry);
        excerpts.push(excerpt);
      }
      const same = kept.length === listed.length &&
        kept.every((entry, i) => entry.note === listed[i].note && entry.index === listed[i].index);
      listed = kept;
      listedExcerpts = excerpts;
      if (!same) relist();
      if (kept.length === 0) {
        if (markedRow) markResult(null);
        const empty = document.createElement('p');
        empty.className = 'note-empty';
        empty.textContent = 'No matching notes';
        el.list.replaceChildren(empty);
      } else {
        if (!rowBox.isConnected) el.list.replaceChildren(rowBox);
        if (!same) el.list.scrollTop = scroll;
        drawWindow();
      }
      if (!searching) {
        markResult(rowFor(selected) ?? rowFor(kept[0]?.index) ?? null);
      } else {
        const row = rowFor(searchPreview);
        previewResult(row ?? rowFor(kept[0]?.index) ?? null);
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
      if (scroll) revealRow(row);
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
      updateReadingCaret();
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

    // Walks the listed entries rather than the drawn rows; row offsets stand
    // for the rows' top edges.
    const browseTarget = (key, current) => {
      const count = listed.length;
      if (key === 'Home') return 0;
      if (key === 'End') return count - 1;
      const back = key === 'ArrowUp' || key === 'PageUp';
      if (current === undefined) return back ? count - 1 : 0;
      const step = back ? -1 : 1;
      let i = Math.min(count - 1, Math.max(0, current + step));
      if (key === 'PageUp' || key === 'PageDown') {
        const height = el.list.clientHeight;
        while (i + step >= 0 && i + step < count && Math.abs(offsets[i + step] - offsets[current]) < height) i += step;
      }
      return i;
    };
    const browse = (key, fromRow) => {
      if (!listed.length) return;
      const from = fromRow ? Number(fromRow.dataset.index) : searching ? searchPreview ?? selected : selected;
      const target = rowFor(listed[browseTarget(key, positions.get(from))].index);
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
    el.browseButton.addEventListener('click', () => focusRow(rowFor(selected) ?? rowFor(listed[0]?.index)));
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
        const at = positions.get(index) ?? -1;
        const neighbourEntry = listed[at + 1] ?? listed[at - 1] ?? listed[0];
        const neighbour = neighbourEntry && neighbourEntry.index !== index ? neighbourEntry.note : null;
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
        focusRow(rowFor(target));
        persist();
      });
    };
    el.deleteNote.addEventListener('click', () => {
      if (el.deleteNote.disabled) return;
      deleteSelectedNote();
    });


    // ---- Reading view: checklists, caret, images ----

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
      unwrapChecklistView();
      if (editing) return;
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
        box.disabled = editingBlocked || historyOpen;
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
      if (editing || editingBlocked || historyOpen) return;
      const position = bodyChecklistItems().indexOf(item);
      if (position < 0) return;
      const index = searching && searchPreview !== null ? searchPreview : selected;
      const note = notes[index];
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
      if (!launchDraft && viewChecklistOrigin?.note !== note) {
        viewChecklistOrigin = { note, version: snapshot(note), archived: false };
      }
      note.body = body;
      note.updated = Date.now();
      if (viewChecklistOrigin) {
        viewChecklistOrigin.archived = applyVersionRule(note, viewChecklistOrigin.version, viewChecklistOrigin.archived,
          currentDevice);
      } else {
        setNoteDevice(note, currentDevice);
      }
      showNoteDates(note);
      entries = null;
      renderNotes();
      if (!launchDraft) post('saveNote', { note, sort: sortOrder });
    };

    const readingChecklistItem = () => {
      if (editing || document.activeElement !== el.body) return null;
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
      if (editing || document.activeElement !== el.body) {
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
      if (historyOpen) {
        versionButtons()[versionIndex + 1]?.focus();
        return;
      }
      const row = rowFor(searching && searchPreview !== null ? searchPreview : selected);
      (row ?? el.search).focus();
    };

    const moveReadingCaret = (e) => {
      const selection = document.getSelection();
      if (!selection) return false;
      if (e.key === ' ' && plain(e) && !e.repeat && !historyOpen && !editingBlocked && selection.isCollapsed) {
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

    const IMAGE_ATTRIBUTES = ['tabindex', 'role', 'aria-haspopup', 'aria-keyshortcuts', 'aria-label', 'title'];
    const updateImageControls = () => {
      for (const img of el.body.querySelectorAll('img')) {
        const saved = imageControls.get(img);
        if (editing) {
          if (!saved) continue;
          for (const [name, value] of saved) {
            if (value === null) img.removeAttribute(name);
            else img.setAttribute(name, value);
          }
          imageControls.delete(img);
        } else if (!saved && /^data:image\//i.test(img.src)) {
          imageControls.set(img, IMAGE_ATTRIBUTES.map((name) => [name, img.getAttribute(name)]));
          const alt = img.getAttribute('alt') ?? '';
          img.setAttribute('tabindex', '0');
          img.setAttribute('role', 'button');
          img.setAttribute('aria-haspopup', 'dialog');
          img.setAttribute('aria-keyshortcuts', 'Space');
          img.setAttribute('aria-label', alt !== '' ? `Preview ${alt}` : 'Preview image');
          img.setAttribute('title', 'Preview image · Space');
        }
      }
      updateVideoControls();
    };
    const hasImageControls = (target) => target instanceof HTMLImageElement && imageControls.has(target) &&
      el.body.contains(target);

    const showImagePreview = (img) => {
      imageTrigger = img;
      img.focus();
      el.previewImage.src = img.src;
      el.previewImage.alt = img.getAttribute('alt') ?? '';
      el.imagePreview.showModal();
      el.imageClose.focus();
    };
    const closeImagePreview = () => {
      if (el.imagePreview.open) el.imagePreview.close();
      el.previewImage.removeAttribute('src');
      el.previewImage.alt = '';
      const trigger = imageTrigger;
      imageTrigger = null;
      trigger?.focus();
    };
    el.imageClose.addEventListener('click', closeImagePreview);
    el.imagePreview.addEventListener('cancel', (e) => {
      e.preventDefault();
      closeImagePreview();
    });
    el.imageExport.addEventListener('click', () => {
      const src = el.previewImage.getAttribute('src') ?? '';
      const m = /^data:image\/([A-Za-z0-9]+(?:[.+-][A-Za-z0-9]+)*)[;,]/i.exec(src);
      const subtype = m ? m[1].toLowerCase() : '';
      const extension = { jpeg: 'jpg', 'svg+xml': 'svg', 'x-icon': 'ico' }[subtype] ?? subtype;
      const alt = (el.previewImage.getAttribute('alt') ?? '').trim();
      const name = alt !== '' ? alt : subtype !== '' ? `Image.${extension}` : 'Image';
      el.imageExport.focus();
      post('attachment', { name, url: src });
    });
    el.imagePreview.addEventListener('keydown', (e) => {
      if (e.isComposing || e.altKey || (isMac ? e.ctrlKey : e.metaKey)) return;
      if (primary(e)) {
        if (shortcutLetter(e) !== 's' || e.shiftKey) return;
        if (!e.repeat) el.imageExport.click();
      } else {
        switch (e.key) {
          case 'Tab': (document.activeElement === el.imageClose ? el.imageExport : el.imageClose).focus(); break;
          case 'ArrowLeft': case 'ArrowUp': el.imageClose.focus(); break;
          case 'ArrowRight': case 'ArrowDown': el.imageExport.focus(); break;
          case 'Escape': closeImagePreview(); break;
          default: return;
        }
      }
      e.preventDefault();
      e.stopPropagation();
    });

    // ---- Editing surface ----

    const BLOCK_SELECTOR = 'p, div, li, blockquote, pre, h1, h2, h3, h4, h5, h6';
    const currentBlock = () => {
      const selection = document.getSelection();
      if (!selection?.rangeCount || !selection.isCollapsed || !inBody(selection.anchorNode)) return null;
      const block = elementOf(selection.anchorNode).closest(BLOCK_SELECTOR);
      return block && el.body.contains(block) && block !== el.body ? block : el.body;
    };
    // The text of a block from its start to the caret, each br read as a line break.
    const textOf = (fragment) => {
      let text = '';
      const walker = document.createTreeWalker(fragment, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.nodeType === Node.TEXT_NODE) text += node.data;
        else if (node.localName === 'br') text += '\n';
      }
      return text;
    };
    const textBeforeCaret = (block) => {
      const selection = document.getSelection();
      const range = document.createRange();
      range.selectNodeContents(block);
      range.setEnd(selection.anchorNode, selection.anchorOffset);
      return textOf(range.cloneContents());
    };
    const caretInto = (element, atEnd = false) => {
      const selection = document.getSelection();
      selection.collapse(element, atEnd ? element.childNodes.length : 0);
    };
    const queryState = (command) => {
      try {
        return document.queryCommandState(command);
      } catch {
        return false;
      }
    };
    const run = (command, value = null) => {
      try {
        return document.execCommand(command, false, value);
      } catch {
        return false;
      }
    };

    const formatControls = $$('.format-bar [data-format]');
    const controlFor = (command, value) => formatControls.find((c) => c.dataset.format === command &&
      (value === undefined || c.dataset.value === value));
    const updateFormatting = () => {
      const selection = document.getSelection();
      const inEditor = editing && selection?.rangeCount > 0 && inBody(selection.anchorNode) && inBody(selection.focusNode);
      const anchorItem = inEditor ? elementOf(selection.anchorNode).closest('li') : null;
      const inChecklist = inEditor && isChecklistItem(anchorItem) && el.body.contains(anchorItem);
      let block = '';
      if (inEditor) {
        try {
          block = String(document.queryCommandValue('formatBlock')).toLowerCase();
        } catch {
          block = '';
        }
      }
      for (const control of formatControls) {
        const command = control.dataset.format;
        if (command === 'createLink' || command === 'insertHorizontalRule') continue;
        let pressed = false;
        if (inEditor) {
          if (command === 'insertChecklist') pressed = inChecklist;
          else if (command === 'insertUnorderedList' || command === 'insertOrderedList') pressed = !inChecklist && queryState(command);
          else if (command === 'formatBlock') pressed = block === control.dataset.value;
          else pressed = queryState(command);
        }
        if (control.getAttribute('aria-pressed') !== String(pressed)) control.setAttribute('aria-pressed', String(pressed));
      }
    };

    const leaveCodeBlock = (block) => {
      const next = block.nextElementSibling;
      if (next && (next.localName === 'p' || next.localName === 'div')) {
        caretInto(next);
      } else {
        const paragraph = document.createElement('p');
        paragraph.append(document.createElement('br'));
        block.after(paragraph);
        caretInto(paragraph);
        saveStructure();
      }
      updateFormatting();
    };
    const codeBlockOfCaret = () => {
      const block = currentBlock();
      const pre = block ? elementOf(block).closest('pre') : null;
      return pre && el.body.contains(pre) ? pre : null;
    };

    const applyMarkdownCode = (e) => {
      const block = currentBlock();
      if (!block) return false;
      const selection = document.getSelection();
      const pre = codeBlockOfCaret();
      if (pre) {
        if (e.key !== 'Enter') return false;
        const lines = textBeforeCaret(pre).split('\n');
        if (lines.at(-1) === '```') {
          for (let i = 0; i < 3; i++) selection.modify('extend', 'backward', 'character');
          selection.getRangeAt(0).deleteContents();
          leaveCodeBlock(pre);
        } else {
          run('insertLineBreak');
        }
        updateFormatting();
        return true;
      }
      if (e.key === 'Enter') {
        const before = textBeforeCaret(block);
        if (before !== textOf(block) || !/^```[A-Za-z0-9_+.-]*$/.test(before)) return false;
        const range = document.createRange();
        range.selectNodeContents(block);
        selection.removeAllRanges();
        selection.addRange(range);
        run('delete');
        run('formatBlock', 'pre');
        updateFormatting();
        return true;
      }
      // A closing backtick turns the text since the last backtick into code.
      const node = selection.anchorNode;
      if (node?.nodeType !== Node.TEXT_NODE || node.parentElement?.closest('code')) return false;
      const text = node.data.slice(0, selection.anchorOffset);
      const open = text.lastIndexOf('`');
      if (open < 0 || open === text.length - 1) return false;
      const inner = text.slice(open + 1);
      if (/^\s/.test(inner) || /\n/.test(inner) || (open > 0 && /[`\\]/.test(text[open - 1]))) return false;
      const range = document.createRange();
      range.setStart(node, open);
      range.setEnd(node, selection.anchorOffset);
      range.deleteContents();
      const code = document.createElement('code');
      code.textContent = inner;
      const guard = document.createTextNode('\u200b');
      range.insertNode(guard);
      range.insertNode(code);
      selection.collapse(guard, 1);
      saveStructure();
      updateFormatting();
      return true;
    };

    const leaveCodeOnArrowDown = () => {
      const pre = codeBlockOfCaret();
      if (!pre) return false;
      const selection = document.getSelection();
      const range = document.createRange();
      range.selectNodeContents(pre);
      range.setStart(selection.anchorNode, selection.anchorOffset);
      const rest = textOf(range.cloneContents());
      if (rest.replaceAll('\n', '') !== '' || rest.length > 1) return false;
      leaveCodeBlock(pre);
      return true;
    };

    // The link prompt.
    const openLinkPrompt = () => {
      const selection = document.getSelection();
      linkRange = selection?.rangeCount && inBody(selection.anchorNode) ? selection.getRangeAt(0).cloneRange() : null;
      el.moreMenu.open = false;
      el.linkInput.value = 'https://';
      el.linkPrompt.showModal();
      el.linkInput.focus();
      el.linkInput.select();
    };
    const restoreLinkRange = () => {
      el.body.focus({ preventScroll: true });
      if (linkRange && inBody(linkRange.startContainer)) {
        const selection = document.getSelection();
        selection.removeAllRanges();
        selection.addRange(linkRange);
      }
    };
    // The prompt ends synchronously, so the link is in place when it closes.
    const endLinkPrompt = (inserting) => {
      if (!el.linkPrompt.open) return;
      el.linkPrompt.close();
      let url = null;
      if (inserting) {
        try {
          const parsed = new URL(el.linkInput.value.trim());
          if (['https:', 'http:', 'mailto:'].includes(parsed.protocol)) url = parsed.href;
        } catch {
          url = null;
        }
      }
      restoreLinkRange();
      linkRange = null;
      if (url !== null && editable()) {
        run('createLink', url);
        finishFormat(controlFor('createLink'));
      }
    };
    el.linkCancel.addEventListener('click', () => endLinkPrompt(false));
    el.linkPrompt.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      endLinkPrompt(true);
    });
    el.linkPrompt.addEventListener('cancel', (e) => {
      e.preventDefault();
      endLinkPrompt(false);
    });
    el.linkPrompt.addEventListener('keydown', (e) => {
      const buttons = [el.linkCancel, el.linkSubmit];
      const at = buttons.indexOf(document.activeElement);
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && at >= 0) {
        e.preventDefault();
        buttons[(at + 1) % 2].focus();
      } else if (e.key === 'Enter' && document.activeElement === el.linkInput && !e.isComposing) {
        e.preventDefault();
        endLinkPrompt(true);
      }
    });

    const finishFormat = (control) => {
      updateFormatting();
      if (control && el.moreMenu.contains(control)) el.moreMenu.open = false;
    };
    const applyFormat = (control) => {
      if (!editable() || !control) return;
      const command = control.dataset.format;
      const value = control.dataset.value;
      if (command === 'createLink') {
        openLinkPrompt();
        return;
      }
      el.body.focus({ preventScroll: true });
      const pre = command === 'formatBlock' && value === 'pre' && document.getSelection()?.isCollapsed
        ? codeBlockOfCaret() : null;
      if (pre) leaveCodeBlock(pre);
      else if (command === 'insertChecklist') toggleChecklist();
      else if ((command === 'insertUnorderedList' || command === 'insertOrderedList') &&
        selectedItems().some(isChecklistItem)) convertChecklist(command);
      else run(command, value ?? null);
      finishFormat(control);
    };
    el.moreMenu.querySelector('summary').addEventListener('mousedown', (e) => e.preventDefault());
    for (const control of formatControls) {
      control.addEventListener('mousedown', (e) => e.preventDefault());
      control.addEventListener('click', () => applyFormat(control));
    }

    // Paste: files go to the attachments, text goes in without formatting.
    const escapeHtml = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;')
      .replaceAll('"', '&quot;').replaceAll("'", '&#39;');
    el.body.addEventListener('paste', (e) => {
      e.preventDefault();
      if (!editable()) return;
      const data = e.clipboardData;
      const file = data?.files?.[0];
      if (file) {
        pasteFile(file);
        return;
      }
      if (data && [...data.types].includes('text/uri-list')) {
        const list = data.getData('text/uri-list');
        if (/^file:/im.test(list)) {
          pasteCopiedFile(list);
          return;
        }
        // Some engines name the type but withhold local file addresses: the
        // native side reads the list, and nothing of it is pasted as text.
        if (list === '') {
          pasteWithheldFiles();
          return;
        }
      }
      const text = data?.getData('text/plain') ?? '';
      if (text === '') {
        if (media) askNativeClipboard(() => undefined);
        return;
      }
      let block = '';
      try {
        block = String(document.queryCommandValue('formatBlock')).toLowerCase();
      } catch {
        block = '';
      }
      if (block === 'pre') run('insertHTML', text.split(/\r\n|\r|\n/).map(escapeHtml).join('<br>'));
      else run('insertText', text);
    });

    // ---- Lists and checklists ----

    const blankText = (text) => /^[\s\u200b]*$/.test(text);
    const ownContentEmpty = (item) => ownNodes(item).every((node) => {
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
      if (isChecklistList(list)) made.setAttribute('data-checklist', '');
      return made;
    };
    const sameListType = (a, b) => a?.localName === b?.localName && isChecklistList(a) === isChecklistList(b);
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
        const own = ownNodes(item);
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
      if (selection.isCollapsed) return items.length === 1 && isChecklistItem(items[0]);
      const range = selection.getRangeAt(0);
      const ends = [range.startContainer, range.endContainer].map((n) => elementOf(n).closest(BLOCK_SELECTOR));
      return items.length > 0 && ends.every((b) => isChecklistItem(b)) && items.every(isChecklistItem);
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
        if (!isChecklistItem(marked)) marked.removeAttribute('data-checked');
      }
    };
    const finishListChange = () => {
      normalizeChecklists();
      saveStructure();
      updateFormatting();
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
      caretInto(paragraph);
      finishListChange();
    };

    const toggleChecklist = () => {
      const items = selectedItems();
      const all = allChecklistSelection(items);
      const chosen = new Set(all ? items : []);
      const preserved = bodyChecklistItems().filter((item) => isChecklistItem(item) && !chosen.has(item));
      if (all) {
        if (items.length === 1 && ownContentEmpty(items[0]) && !hasNestedList(items[0])) {
          exitEmptyChecklistItem(items[0]);
          return;
        }
        run('insertUnorderedList');
        markChecklistParents(preserved);
      } else if (items.length && items.every((item) => item.parentElement.localName === 'ul' &&
        !isChecklistList(item.parentElement))) {
        for (const item of items) item.parentElement.setAttribute('data-checklist', '');
      } else {
        if (!(items.length && items.every((item) => item.parentElement.localName === 'ul'))) {
          const before = new Set(el.body.querySelectorAll('li'));
          run('insertUnorderedList');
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
        for (const item of items) if (isChecklistItem(item)) item.parentElement.removeAttribute('data-checklist');
      } else {
        const chosen = new Set(items);
        const preserved = bodyChecklistItems().filter((item) => isChecklistItem(item) && !chosen.has(item));
        run('insertOrderedList');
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
      saveStructure();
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
      const split = pendingSplit;
      pendingSplit = null;
      if (!split) return;
      if (split.list.isConnected && split.list.localName === 'ul') split.list.setAttribute('data-checklist', '');
      const { item } = split;
      if (item.isConnected && isChecklistItem(item)) {
        const next = item.nextElementSibling;
        const previous = item.previousElementSibling;
        if (split.atStart) {
          if (ownContentEmpty(item) && isChecklistItem(next)) {
            item.setAttribute('data-checked', 'false');
            next.setAttribute('data-checked', split.checked);
          } else if (isChecklistItem(previous)) {
            previous.setAttribute('data-checked', 'false');
            item.setAttribute('data-checked', split.checked);
          }
        } else if (isChecklistItem(next)) {
          item.setAttribute('data-checked', split.checked);
          next.setAttribute('data-checked', 'false');
        }
      }
      finishListChange();
    };

    const removeEmptyItem = (item) => {
      const parentItem = parentItemOf(item);
      if (isChecklistItem(item)) {
        if (parentItem) moveListItem(item, parentItem, true);
        else toggleChecklist();
      } else {
        run(item.parentElement.localName === 'ol' ? 'insertOrderedList' : 'insertUnorderedList');
        saveStructure();
      }
      updateFormatting();
    };

    const applyListShortcut = (e) => {
      if (e.key === 'Tab') {
        if (codeBlockOfCaret()) {
          if (!e.shiftKey) run('insertText', '\t');
          return true;
        }
        const item = caretItem();
        const inChecklist = isChecklistItem(item);
        const parentItem = item ? parentItemOf(item) : null;
        const bulleted = !inChecklist && queryState('insertUnorderedList');
        const numbered = !inChecklist && queryState('insertOrderedList');
        if (e.shiftKey && parentItem) {
          moveListItem(item, parentItem, true);
        } else if (!e.shiftKey && item?.previousElementSibling?.localName === 'li') {
          moveListItem(item, item.previousElementSibling, false);
        } else if (inChecklist) {
          if (e.shiftKey) toggleChecklist();
        } else if (!e.shiftKey && !numbered) {
          run(bulleted ? 'insertOrderedList' : 'insertUnorderedList');
          saveStructure();
        } else if (e.shiftKey && (bulleted || numbered)) {
          run(numbered ? 'insertOrderedList' : 'insertUnorderedList');
          saveStructure();
        }
        updateFormatting();
        return true;
      }
      if (e.shiftKey) return false;
      const block = currentBlock();
      if (!block) return false;
      if (e.key === 'Enter') {
        if (!isChecklistItem(block)) return false;
        if (ownContentEmpty(block)) {
          const parentItem = parentItemOf(block);
          if (parentItem) moveListItem(block, parentItem, true);
          else toggleChecklist();
          updateFormatting();
          return true;
        }
        pendingSplit = {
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
        const before = textBeforeCaret(block);
        if (before !== textOf(block)) return false;
        const checklist = /^(?:[-*]\s+)?\[( |x|X)?\]$/.exec(before);
        const numbered = /^[0-9]+\.$/.test(before);
        if (!checklist && !numbered) return false;
        const selection = document.getSelection();
        const range = document.createRange();
        range.selectNodeContents(block);
        selection.removeAllRanges();
        selection.addRange(range);
        run('delete');
        run(checklist ? 'insertUnorderedList' : 'insertOrderedList');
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
      saveStructure();
    };
    el.body.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !editable() || !(e.target instanceof Element)) return;
      const item = e.target.closest('li');
      if (!item || !el.body.contains(item) || !isChecklistItem(item)) return;
      const box = item.getBoundingClientRect();
      if (e.clientX < box.left - 2 || e.clientX > box.left + 24 || e.clientY < box.top - 2 || e.clientY > box.top + 26) return;
      e.preventDefault();
      toggleEditingItem(item);
    });

    // ---- Tag suggestions ----

    let suggestionRange = null;
    let suggestionHighlight = -1;
    let suggestionsDismissed = false;
    let suggestionTimer = null;
    let suggestionKey = '';
    const suggestionsShown = () => !el.tagCompletion.hidden;
    const suggestionOptions = () => [...el.suggestions.querySelectorAll('[role="option"]')];
    const hideTagSuggestions = () => {
      if (!suggestionsShown()) return;
      el.tagCompletion.hidden = true;
      suggestionRange = null;
      suggestionKey = '';
      el.body.removeAttribute('aria-activedescendant');
      el.body.removeAttribute('aria-controls');
    };
    const highlightSuggestion = (position) => {
      suggestionHighlight = position;
      suggestionOptions().forEach((option, i) => option.setAttribute('aria-selected', String(i === position)));
      if (position >= 0) el.body.setAttribute('aria-activedescendant', `tag-suggestion-${position}`);
      else el.body.removeAttribute('aria-activedescendant');
    };
    const TAG_CHAR = /[\p{L}\p{M}\p{Nd}_]/u;
    const updateTagSuggestions = () => {
      clearTimeout(suggestionTimer);
      suggestionTimer = null;
      if (suggestionsDismissed || !editable() || document.activeElement !== el.body) return;
      const selection = document.getSelection();
      const node = selection?.anchorNode;
      if (!selection?.isCollapsed || node?.nodeType !== Node.TEXT_NODE || !inBody(node) || knownTags.length === 0) {
        hideTagSuggestions();
        return;
      }
      const caret = selection.anchorOffset;
      const text = node.data.slice(Math.max(0, caret - (longestTagLength + 2)), caret);
      const m = /#[\p{L}\p{M}\p{Nd}_]*$/u.exec(text);
      const start = m ? caret - (text.length - m.index) : -1;
      const before = start > 0 ? node.data[start - 1] : '';
      if (!m || (before !== '' && (TAG_CHAR.test(before) || before === '#'))) {
        hideTagSuggestions();
        return;
      }
      const query = m[0].toLowerCase();
      const candidates = knownTags.filter((t) => t.key.startsWith(query) && t.key !== query).slice(0, 6);
      if (candidates.length === 0) {
        hideTagSuggestions();
        return;
      }
      let end = caret;
      while (end < node.data.length && TAG_CHAR.test(node.data[end])) end++;
      const key = candidates.map((t) => t.display).join('\u0000');
      if (suggestionsShown() && suggestionRange?.startContainer === node && suggestionRange.startOffset === start &&
        suggestionRange.endOffset === end && suggestionKey === key) return;
      suggestionRange = document.createRange();
      suggestionRange.setStart(node, start);
      suggestionRange.setEnd(node, end);
      suggestionKey = key;
      el.body.setAttribute('aria-controls', 'tag-suggestions');
      el.suggestions.replaceChildren(...candidates.map((tag, i) => {
        const option = document.createElement('div');
        option.id = `tag-suggestion-${i}`;
        option.setAttribute('role', 'option');
        option.setAttribute('aria-selected', 'false');
        option.textContent = tag.display;
        option.addEventListener('mousedown', (e) => e.preventDefault());
        option.addEventListener('click', () => insertSuggestion(tag.display));
        return option;
      }));
      highlightSuggestion(-1);
      el.tagCompletion.hidden = false;
      const caretRange = selection.getRangeAt(0);
      const box = caretRange.getClientRects()[0] ?? caretRange.getBoundingClientRect();
      const width = el.tagCompletion.offsetWidth;
      const height = el.tagCompletion.offsetHeight;
      el.tagCompletion.style.left = `${Math.max(4, Math.min(box.left, window.innerWidth - width - 8))}px`;
      el.tagCompletion.style.top = `${box.bottom + height <= window.innerHeight ? box.bottom : Math.max(4, box.top - height)}px`;
    };
    const queueTagSuggestions = () => {
      clearTimeout(suggestionTimer);
      suggestionTimer = setTimeout(updateTagSuggestions, 90);
    };
    const insertSuggestion = (tag) => {
      const range = suggestionRange;
      if (!range) return;
      const selection = document.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      hideTagSuggestions();
      run('insertText', `${tag} `);
      queueTypingSave();
    };
    const suggestionKeys = (e) => {
      if (suggestionsShown() && suggestionTimer !== null && ['ArrowDown', 'ArrowUp', 'Enter'].includes(e.key)) updateTagSuggestions();
      if (!suggestionsShown()) return false;
      const count = suggestionOptions().length;
      switch (e.key) {
        case 'ArrowDown': highlightSuggestion(suggestionHighlight < 0 || suggestionHighlight >= count - 1 ? 0 : suggestionHighlight + 1); return true;
        case 'ArrowUp': highlightSuggestion(suggestionHighlight <= 0 ? count - 1 : suggestionHighlight - 1); return true;
        case 'Enter':
          if (suggestionHighlight < 0) return false;
          insertSuggestion(suggestionOptions()[suggestionHighlight].textContent);
          return true;
        case 'Escape':
          suggestionsDismissed = true;
          hideTagSuggestions();
          return true;
        default: return false;
      }
    };

    // ---- Attachments and video notes ----

    // Files other than videos are carried in the body as data URLs, in every
    // saved version too; larger ones are refused before they are read.
    const ATTACHMENT_LIMIT = 25164800;
    const INLINE_IMAGES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/avif', 'image/bmp']);
    const finder = isMac ? 'Finder' : 'File Explorer';
    const newVideoCaption = isMac ? '⌥ ⌘ N' : 'Ctrl Shift N';
    const isVideoFile = (file) => /^video\//i.test(file.type ?? '') || /\.(?:mp4|m4v|mov|webm)$/i.test(file.name ?? '');
    // Staging tokens are the native side's counters (numbers); scripts may use texts.
    const isToken = (token) => (typeof token === 'number' && Number.isSafeInteger(token) && token >= 0) ||
      (typeof token === 'string' && token !== '');
    const rememberInsertionPoint = () => {
      const selection = document.getSelection();
      insertionPoint = selection?.rangeCount && inBody(selection.anchorNode) ? selection.getRangeAt(0).cloneRange() : null;
    };
    const readDataUrl = (file) => new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });

    const insertNode = (node, position, range) => {
      if (!editable() || selected !== position) {
        setStatus('Attachment canceled. Return to the note and try again.');
        return;
      }
      if (range && inBody(range.startContainer) && inBody(range.endContainer)) {
        el.body.focus({ preventScroll: true });
        const selection = document.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        const holder = document.createElement('div');
        holder.append(node);
        run('insertHTML', holder.innerHTML);
      } else {
        el.body.append(node);
      }
      saveStructure();
    };

    const insertFile = async (file) => {
      if (!file || !editable()) return;
      if (isVideoFile(file)) {
        setStatus(`Videos are separate notes. Press ${newVideoCaption} for a new video note, or drop the video from ${finder}.`);
        return;
      }
      if (file.size > ATTACHMENT_LIMIT) {
        setStatus('Attachments other than videos must be 24 MB or smaller.');
        return;
      }
      const position = selected;
      const range = insertionPoint;
      let url;
      try {
        url = await readDataUrl(file);
      } catch {
        setStatus('Could not read the attachment.');
        return;
      }
      // Built with DOM calls so that the file name stays text.
      const mime = (file.type || 'application/octet-stream').toLowerCase();
      const base64 = url.slice(url.indexOf(',') + 1);
      const dataUrl = `data:${mime};base64,${base64}`;
      let node;
      if (INLINE_IMAGES.has(mime)) {
        node = document.createElement('img');
        node.setAttribute('src', dataUrl);
        node.setAttribute('alt', file.name);
      } else {
        node = document.createElement('a');
        node.setAttribute('href', dataUrl);
        node.setAttribute('data-attachment', file.name);
        node.textContent = `↳ ${file.name}`;
      }
      insertNode(node, position, range);
    };

    const pasteFile = (file) => {
      if (isVideoFile(file) && media) {
        media.stageClipboard().then((staged) => {
          if (staged && isToken(staged.token) && Array.isArray(staged.names)) createVideoNotes(staged.token, staged.names);
          else setStatus(`Copy the video file in ${finder}, then paste it.`);
        });
        return;
      }
      rememberInsertionPoint();
      insertFile(file);
    };
    // A file copied in a file manager arrives as its address only: a video is
    // read natively, any other file needs the page to be given its bytes.
    const pasteCopiedFile = (list) => {
      const first = list.split(/\r\n|\n/).find((line) => line !== '' && !line.startsWith('#')) ?? '';
      if (media && /\.(?:mp4|m4v|mov|webm)$/i.test(first)) {
        pasteFile({ name: first, type: 'video/*' });
        return;
      }
      setStatus('Could not read the attachment.');
    };

    // A picture the web view did not hand over (a copied screenshot) comes
    // from the native side as PNG bytes and goes in as a pasted image.
    const PASTED_IMAGE_NAME = 'image.png';
    const insertClipboardPicture = (bytes, position) => {
      if (!editable() || selected !== position) {
        setStatus('Attachment canceled. Return to the note and try again.');
        return;
      }
      insertFile(new File([bytes], PASTED_IMAGE_NAME, { type: 'image/png' }));
    };
    const askNativeClipboard = (onNothing) => {
      const position = selected;
      rememberInsertionPoint();
      media.stageClipboard().then((staged) => {
        if (staged instanceof Uint8Array) insertClipboardPicture(staged, position);
        else if (staged && isToken(staged.token) && Array.isArray(staged.names)) createVideoNotes(staged.token, staged.names);
        else onNothing();
      });
    };
    const pasteWithheldFiles = () => {
      if (!media) {
        setStatus('Could not read the attachment.');
        return;
      }
      askNativeClipboard(() => setStatus('Could not read the attachment.'));
    };

    const pickAttachment = async () => {
      if (!media || !editable()) return;
      const kept = insertionPoint;
      let picked;
      try {
        picked = await media.pick();
      } catch (error) {
        setStatus(typeof error === 'string' && error !== '' ? error : 'Could not read the attachment.');
        return;
      }
      if (picked?.kind === 'video') {
        createVideoNotes(picked.token, [picked.name]);
      } else if (picked?.kind === 'file') {
        try {
          const bytes = await media.takeFile(picked.token);
          insertionPoint = kept;
          await insertFile(new File([bytes], String(picked.name), { type: String(picked.mime ?? '') }));
        } catch (error) {
          setStatus(typeof error === 'string' && error !== '' ? error : 'Could not read the attachment.');
        }
      } else if (editable()) {
        el.body.focus({ preventScroll: true });
      }
    };

    el.attachInput.addEventListener('click', (e) => {
      rememberInsertionPoint();
      if (media) {
        e.preventDefault();
        pickAttachment();
      }
    });
    el.attachInput.addEventListener('change', () => {
      const file = el.attachInput.files?.[0];
      el.attachInput.value = '';
      if (file) insertFile(file);
    });

    const placeCaretAtPoint = (x, y) => {
      const caret = document.caretRangeFromPoint?.(x, y);
      if (caret && inBody(caret.startContainer) && editable()) {
        const selection = document.getSelection();
        selection.removeAllRanges();
        selection.addRange(caret);
      }
    };
    // A web view may hand the page a dropped file, the native side may stage
    // it ("dropped-file"), or both: whichever comes first takes it.
    let droppedByPage = null;
    let droppedNatively = null;
    const dropKey = (name, size) => `${name}\u0000${size}`;
    // Each drag that enters the window starts afresh.
    let dragInside = false;
    document.addEventListener('dragenter', () => {
      if (dragInside) return;
      dragInside = true;
      droppedByPage = null;
      droppedNatively = null;
    }, true);
    document.addEventListener('dragleave', (e) => { if (e.relatedTarget === null) dragInside = false; }, true);
    document.addEventListener('drop', () => { dragInside = false; }, true);

    el.body.addEventListener('dragover', (e) => e.preventDefault());
    el.body.addEventListener('drop', (e) => {
      e.preventDefault();
      const file = e.dataTransfer?.files?.[0];
      if (!file) return;
      if (isVideoFile(file) && media) return; // the native side stages dropped videos
      const key = dropKey(file.name, file.size);
      if (droppedNatively === key) {
        droppedNatively = null;
        return;
      }
      if (media && editable()) droppedByPage = key;
      placeCaretAtPoint(e.clientX, e.clientY);
      rememberInsertionPoint();
      insertFile(file);
    });

    const takeDroppedFile = async (payload) => {
      const { token, name, mime } = payload;
      const size = Number(payload.size);
      if (!isToken(token) || typeof name !== 'string' || !Number.isFinite(size)) return;
      const key = dropKey(name, size);
      if (droppedByPage === key) {
        droppedByPage = null;
        return;
      }
      if (!editable()) return;
      droppedNatively = key;
      placeCaretAtPoint(Number(payload.x), Number(payload.y));
      rememberInsertionPoint();
      if (size > ATTACHMENT_LIMIT) {
        setStatus('Attachments other than videos must be 24 MB or smaller.');
        return;
      }
      const kept = insertionPoint;
      const position = selected;
      let bytes;
      try {
        bytes = await media.takeFile(token);
      } catch (error) {
        setStatus(typeof error === 'string' && error !== '' ? error : 'Could not read the attachment.');
        return;
      }
      if (!editable() || selected !== position) {
        setStatus('Attachment canceled. Return to the note and try again.');
        return;
      }
      insertionPoint = kept;
      await insertFile(new File([bytes], name, { type: typeof mime === 'string' ? mime : '' }));
    };
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => e.preventDefault());

    const addVideoNotes = (items) => {
      const added = [];
      for (const item of items) {
        if (!item || typeof item !== 'object') continue;
        const note = blankNote();
        const name = String(item.name ?? '');
        const dot = name.lastIndexOf('.');
        note.title = dot >= 0 ? name.slice(0, dot) : name;
        note.video = { id: item.id, name, size: item.size };
        if (typeof item.mime === 'string' && VIDEO_TYPE.test(item.mime)) note.video.type = item.mime;
        notes.push(note);
        added.push(note);
      }
      if (added.length === 0) return;
      persist();
      open(notes.indexOf(added.at(-1)), false, false);
      entries = null;
      renderNotes();
      focusVideoPlayer();
      setStatus('Video note created. Press E to add a description and #tags.');
      for (const note of added) captureVideoDetails(note.video.id);
    };

    const createVideoNotes = async (token, names) => {
      if (!media || launchDraft) return;
      if (ingestRunning) {
        setStatus('Wait for the current video to finish encrypting.');
        return;
      }
      if (editingBlocked) return;
      finishEdit();
      ingestRunning = true;
      ingestLabel = names.length === 1 ? `“${names[0]}”` : `${names.length} videos`;
      setStatus(`Encrypting ${ingestLabel}… Press Esc to cancel.`);
      try {
        const items = await media.ingest(token);
        addVideoNotes(Array.isArray(items) ? items : []);
      } catch (error) {
        setStatus(typeof error === 'string' && error !== '' ? error : 'Could not add the video.');
      } finally {
        ingestRunning = false;
      }
    };
    window.notebookCreateVideoNotes = (token, names) => createVideoNotes(token, Array.isArray(names) ? names : []);

    const newVideoNote = async () => {
      if (!media || launchDraft || editingBlocked || ingestRunning) return;
      let staged;
      try {
        staged = await media.pickVideo();
      } catch (error) {
        setStatus(typeof error === 'string' && error !== '' ? error : 'Could not open the video.');
        return;
      }
      if (staged && isToken(staged.token) && Array.isArray(staged.names)) createVideoNotes(staged.token, staged.names);
    };
    el.newVideo.addEventListener('click', newVideoNote);

    // Esc cancels a running ingest before anything else sees it.
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !ingestRunning) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      media?.cancel();
    }, true);

    const waitForMedia = (element, event, timeout = 15000) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => finish(reject, 'timeout'), timeout);
      const onEvent = () => finish(resolve);
      const onError = () => finish(reject, 'error');
      function finish(settle, value) {
        clearTimeout(timer);
        element.removeEventListener(event, onEvent);
        element.removeEventListener('error', onError);
        settle(value);
      }
      element.addEventListener(event, onEvent);
      element.addEventListener('error', onError);
    });

    const probeVideo = async (id, crossOrigin) => {
      const video = document.createElement('video');
      video.muted = true;
      video.preload = 'auto';
      if (crossOrigin) video.crossOrigin = 'anonymous';
      video.src = media.url(id);
      try {
        await waitForMedia(video, 'loadeddata');
        const details = {};
        if (Number.isFinite(video.duration)) details.duration = Math.round(video.duration * 1000);
        if (video.videoWidth) {
          details.width = video.videoWidth;
          details.height = video.videoHeight;
          video.currentTime = Math.min(0.1, Number.isFinite(video.duration) ? video.duration / 2 : 0);
          await waitForMedia(video, 'seeked', 5000).catch(() => undefined);
          const scale = Math.min(1, 640 / Math.max(details.width, details.height));
          const canvas = document.createElement('canvas');
          canvas.width = Math.max(1, Math.round(details.width * scale));
          canvas.height = Math.max(1, Math.round(details.height * scale));
          try {
            canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
            details.poster = canvas.toDataURL('image/jpeg', 0.75);
          } catch {
            // A frame of another origin cannot be read: no poster.
          }
        }
        return details;
      } finally {
        video.removeAttribute('src');
        video.load();
      }
    };

    const captureVideoDetails = async (id) => {
      let details;
      try {
        details = await probeVideo(id, true);
      } catch {
        try {
          details = await probeVideo(id, false);
        } catch {
          return;
        }
      }
      if (!details) return;
      const note = notes.find((n) => n.video && typeof n.video === 'object' && n.video.id === id);
      if (!note) return;
      for (const key of ['duration', 'width', 'height', 'poster']) if (details[key] !== undefined) note.video[key] = details[key];
      if (note === notes[shown]) showVideoHeader(note);
      entries = null;
      renderNotes();
      if (!launchDraft) post('saveNote', { note, sort: sortOrder });
    };

    window.notebookMediaEvent = (payload) => {
      switch (payload?.kind) {
        case 'prefs':
          showVideoPreviews = Boolean(payload.showVideoPreviews);
          entries = null;
          renderNotes();
          break;
        case 'ingest':
          if (ingestRunning && Number(payload.total) !== 0) {
            setStatus(`Encrypting ${ingestLabel}… ${Math.floor((Number(payload.done) / Number(payload.total)) * 100)}% · Press Esc to cancel.`);
          }
          break;
        case 'upload': {
          const focused = document.activeElement;
          if (focused instanceof HTMLVideoElement && focused.dataset.media === payload.id) {
            setStatus(`Uploading encrypted video ${Math.round(Number(payload.progress) * 100)}%.`);
          }
          break;
        }
        case 'upload-failed':
          if (typeof payload.message === 'string') setStatus(payload.message);
          break;
        case 'dropped':
          if (isToken(payload.token) && Array.isArray(payload.names)) createVideoNotes(payload.token, payload.names);
          break;
        case 'dropped-file':
          if (media) takeDroppedFile(payload);
          break;
        case 'record-preview': case 'record-error': case 'record-discarded': case 'recorded':
          recorderEvent(payload);
          break;
        default:
          break;
      }
    };

    // ---- Editing events ----

    el.body.addEventListener('input', (e) => {
      if (pendingSplit) finishPendingChecklistSplit();
      if (el.body.querySelector('ul[data-checklist], [data-checked]')) normalizeChecklists();
      suggestionsDismissed = false;
      if (!e.isComposing) queueTagSuggestions();
      queueTypingSave();
    });
    el.body.addEventListener('compositionend', () => updateTagSuggestions());
    el.body.addEventListener('keyup', (e) => {
      if (e.key === 'Enter' && pendingSplit) finishPendingChecklistSplit();
    });
    el.body.addEventListener('blur', () => {
      flushTyping();
      hideTagSuggestions();
    });
    el.titleInput.addEventListener('input', () => queueTypingSave());
    el.titleInput.addEventListener('blur', () => flushTyping());
    el.titleInput.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      flushTyping();
      el.body.focus();
    });
    document.addEventListener('selectionchange', () => {
      updateReadingCaret();
      if (editing && document.activeElement === el.body) {
        clearTimeout(formatTimer);
        formatTimer = setTimeout(updateFormatting, 90);
        if (suggestionsShown()) queueTagSuggestions();
      }
    });
    el.body.addEventListener('scroll', () => updateReadingCaret());
    el.body.addEventListener('focus', () => updateReadingCaret());
    el.body.addEventListener('blur', () => updateReadingCaret());
    window.addEventListener('resize', () => updateReadingCaret());

    const renameNote = () => {
      if (editingBlocked || launchDraft) return;
      setEditing(true);
      if (!editing) return;
      el.titleInput.focus();
      el.titleInput.select();
    };
    el.titleView.addEventListener('click', renameNote);
    el.done.addEventListener('click', () => {
      if (!editing) return;
      finishEdit();
      if (!launchDraft) el.edit.focus();
    });

    // ---- Entry points for the native side ----

    window.notebookCanReload = () => !editing;
    window.notebookBeginPull = () => {
      if (editing) return false;
      window.notebookSetSyncing(true, true);
      return true;
    };
    window.notebookSetClosing = (flag) => {
      const wanted = Boolean(flag);
      if (wanted === closing) return;
      closing = wanted;
      rootContainer.inert = wanted;
      if (wanted) {
        closingFocus = document.activeElement;
      } else {
        const target = closingFocus?.isConnected && closingFocus !== document.body ? closingFocus : el.edit;
        closingFocus = null;
        target.focus();
      }
    };
    window.notebookPendingEdits = () => {
      if (saveTimer === null) return null;
      flushTyping(false);
      return { notes, sort: sortOrder };
    };

    window.notebookApplySyncedNotes = (incoming) => {
      if (editing || !Array.isArray(incoming)) return false;
      if (el.imagePreview.open) closeImagePreview();
      const focused = document.activeElement;
      const focusedRowNote = isRow(focused) ? notes[Number(focused.dataset.index)]?.id : undefined;
      const boxes = () => [...el.body.querySelectorAll('input.checklist-box')];
      const boxPosition = boxes().indexOf(focused);
      const selectedID = notes[selected]?.id;
      const previewID = searchPreview !== null ? notes[searchPreview]?.id : undefined;
      const wasHistory = historyOpen;
      const shownEntry = shownVersion();
      const scroll = el.body.scrollTop;
      closeDeleteConfirmation();
      notes.splice(0, notes.length, ...incoming.filter((n) => n && typeof n === 'object'));
      if (notes.length === 0) notes.push(blankNote());
      const indexOf = (id) => (typeof id === 'string' ? notes.findIndex((n) => n.id === id) : -1);
      const survived = indexOf(selectedID) >= 0;
      selected = survived ? indexOf(selectedID) : 0;
      const preview = indexOf(previewID);
      searchPreview = preview >= 0 ? preview : null;
      entries = null;
      if (wasHistory) {
        renderHistory();
        const history = Array.isArray(notes[selected].history) ? notes[selected].history : [];
        let position = -1;
        if (survived && shownEntry) {
          const same = (v, strict) => v && v.date === shownEntry.date && v.title === shownEntry.title &&
            v.body === shownEntry.body && (!strict || cleanDevice(v.device) === cleanDevice(shownEntry.device));
          position = history.findIndex((v) => same(v, true));
          if (position < 0) position = history.findIndex((v) => same(v, false));
        }
        const focusList = !focused?.isConnected || el.versions.contains(focused);
        selectVersion(position, focusList);
      } else {
        showNote(searching && searchPreview !== null ? searchPreview : selected);
      }
      renderNotes();
      updateEditingAvailability();
      if (survived) el.body.scrollTop = scroll;
      if (focusedRowNote !== undefined) {
        (rowFor(indexOf(focusedRowNote)) ?? rowFor(selected))?.focus({ preventScroll: true });
      } else if (boxPosition >= 0 && !historyOpen) {
        (boxes()[boxPosition] ?? rowFor(selected))?.focus({ preventScroll: true });
      } else if (!historyOpen && !focused?.isConnected) {
        rowFor(selected)?.focus({ preventScroll: true });
      }
      return true;
    };

    window.notebookApplyBackgroundSyncedNotes = (incoming) => {
      if (!Array.isArray(incoming)) return { status: 'failed' };
      if (!editing) return { status: window.notebookApplySyncedNotes(incoming) ? 'applied' : 'deferred' };
      const active = notes[selected];
      const activeID = typeof active?.id === 'string' ? active.id : null;
      const rebuilt = [];
      let placed = false;
      for (const item of incoming) {
        if (!item || typeof item !== 'object') continue;
        if (activeID !== null && item.id === activeID) {
          if (!placed) rebuilt.push(active);
          placed = true;
        } else {
          rebuilt.push(item);
        }
      }
      if (!placed && active) rebuilt.push(active);
      notes.splice(0, notes.length, ...rebuilt);
      if (notes.length === 0) notes.push(blankNote());
      selected = Math.max(0, notes.indexOf(active));
      shown = selected;
      searchPreview = null;
      entries = null;
      renderNotes();
      return { status: 'partial', activeID };
    };

    // ---- Video player ----

    const saveKeyCaption = isMac ? '⌘ S' : 'Ctrl+S';
    const saveKeyShortcut = isMac ? 'Meta+S' : 'Control+S';
    const videoTitleText = `Space play or pause · ← → seek 5 s · F full screen · ${saveKeyCaption} Save Video…`;
    const videoKeyShortcuts = `Space ArrowLeft ArrowRight F ${saveKeyShortcut}`;
    const MEDIA_STATES = {
      local: () => 'Video stored encrypted on this device.',
      remote: () => 'Streaming encrypted video from S3 / R2.',
      waiting: () => 'Waiting for another device to finish uploading this video.',
      unavailable: () => 'This video is not on this device. Set up S3 / R2 sync to stream it.',
      uploading: (progress) => `Uploading encrypted video ${Math.round((Number(progress) || 0) * 100)}%.`,
    };
    let player = null;
    let playerParts = null;
    const mediaControls = new WeakMap();
    const isPlayer = (target) => target instanceof HTMLVideoElement && target.hasAttribute('data-media') &&
      target.hasAttribute('src');
    const keyed = (label, key) => {
      const span = document.createElement('span');
      span.textContent = label;
      const kbd = document.createElement('kbd');
      kbd.textContent = key;
      return [span, ' ', kbd];
    };
    const controlButton = (marker, label, key, shortcut) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.setAttribute(marker, '');
      button.setAttribute('aria-keyshortcuts', shortcut);
      button.append(...keyed(label, key));
      return button;
    };

    const syncVideoControls = () => {
      if (!player || !playerParts) return;
      const playing = !player.paused && !player.ended;
      playerParts.play.querySelector('span').textContent = playing ? '❚❚ Pause' : '▶ Play';
      playerParts.play.setAttribute('aria-label', playing ? 'Pause video' : 'Play video');
      el.videoNote.classList.toggle('playing', playing);
      const length = Number.isFinite(player.duration) ? player.duration : 0;
      playerParts.time.textContent = `${formatDuration(player.currentTime * 1000)} / ${formatDuration(length * 1000)}`;
      if (document.activeElement !== playerParts.seek) {
        playerParts.seek.value = String(length > 0 ? Math.round((player.currentTime / length) * 1000) : 0);
      }
      playerParts.seek.disabled = !(length > 0);
    };

    const describeVideo = async (video, failed) => {
      if (!media || !isPlayer(video)) return;
      let status = null;
      try {
        const list = await media.status([video.dataset.media]);
        status = Array.isArray(list) ? list.find((s) => s?.id === video.dataset.media) ?? null : null;
      } catch {
        status = null;
      }
      if (!failed && document.activeElement !== video) return;
      let text = status && MEDIA_STATES[status.state] ? MEDIA_STATES[status.state](status.progress) : '';
      if (failed && status && ['local', 'remote', 'uploading'].includes(status.state)) {
        text = `This video format cannot play here. Press ${saveKeyCaption} to save it and open it in another app.`;
      }
      if (text) setStatus(failed ? text : `${text} ${videoTitleText}.`);
    };

    const togglePlayback = (video) => {
      if (video.paused || video.ended) video.play()?.catch?.(() => describeVideo(video, true));
      else video.pause();
    };

    const toggleVideoFullscreen = (video) => {
      try {
        if (document.fullscreenElement) {
          document.exitFullscreen?.().catch(() => {});
          return;
        }
        const target = video === player ? el.videoNote : video;
        const request = target.requestFullscreen?.bind(target) ?? target.webkitRequestFullscreen?.bind(target);
        const fallback = () => video.webkitEnterFullscreen?.();
        if (!request) fallback();
        else Promise.resolve(request()).catch(fallback);
      } catch {
        // Full screen may be unavailable in the web view.
      }
    };
    document.addEventListener('fullscreenchange', () => {
      if (document.fullscreenElement || document.activeElement instanceof HTMLVideoElement) return;
      (player ?? el.body.querySelector('video[data-media][src]'))?.focus({ preventScroll: true });
    });

    const exportVideoOf = async (video) => {
      try {
        await media.exportVideo(video.dataset.media);
      } catch (error) {
        setStatus(typeof error === 'string' && error !== '' ? error : 'Could not save the video.');
      }
      video.focus();
    };

    const handleVideoKey = (e, video) => {
      if (primary(e) && !e.altKey && !e.shiftKey && shortcutLetter(e) === 's') {
        if (!e.repeat) exportVideoOf(video);
        return true;
      }
      if (e.altKey || e.metaKey || e.ctrlKey) return false;
      const letter = shortcutLetter(e);
      if (e.key === ' ' || letter === 'k') {
        if (!e.repeat) togglePlayback(video);
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        const step = e.key === 'ArrowLeft' ? -5 : 5;
        const length = Number.isFinite(video.duration) ? video.duration : Infinity;
        video.currentTime = Math.min(length, Math.max(0, video.currentTime + step));
      } else if (letter === 'f') {
        if (!e.repeat) toggleVideoFullscreen(video);
      } else {
        return false;
      }
      return true;
    };

    const hideVideoPane = () => {
      player?.pause();
      player = null;
      playerParts = null;
      el.videoNote.replaceChildren();
      el.videoNote.hidden = true;
    };
    const showVideoHeader = (note) => {
      const video = note && typeof note.video === 'object' && note.video !== null ? note.video : null;
      if (!video || !media || typeof video.id !== 'string' || !MEDIA_ID.test(video.id)) {
        hideVideoPane();
        return;
      }
      if (!player || player.dataset.media !== video.id) {
        player?.pause();
        const frame = document.createElement('div');
        frame.className = 'video-frame';
        const element = document.createElement('video');
        element.setAttribute('data-media', video.id);
        element.preload = 'metadata';
        element.playsInline = true;
        element.tabIndex = 0;
        element.title = videoTitleText;
        element.setAttribute('aria-label', `Video ${typeof video.name === 'string' && video.name !== '' ? video.name : 'note'}`);
        element.setAttribute('aria-keyshortcuts', videoKeyShortcuts);
        element.src = media.url(video.id);
        frame.append(element);
        const controls = document.createElement('div');
        controls.className = 'video-controls';
        controls.setAttribute('role', 'group');
        controls.setAttribute('aria-label', 'Video controls');
        const play = controlButton('data-video-play', '▶ Play', 'Space', 'Space');
        const time = document.createElement('span');
        time.className = 'video-time';
        time.setAttribute('data-video-time', '');
        const seek = document.createElement('input');
        seek.type = 'range';
        seek.setAttribute('data-video-seek', '');
        seek.min = '0';
        seek.max = '1000';
        seek.step = '1';
        seek.value = '0';
        seek.setAttribute('aria-label', 'Seek');
        seek.title = 'Seek · ← → 5 s';
        const full = controlButton('data-video-fullscreen', 'Full screen', 'F', 'F');
        const save = controlButton('data-video-save', 'Save Video…', saveKeyCaption, saveKeyShortcut);
        controls.append(play, time, seek, full, save);
        const caption = document.createElement('small');
        element.addEventListener('click', () => togglePlayback(element));
        seek.addEventListener('input', () => {
          if (Number.isFinite(element.duration)) element.currentTime = (Number(seek.value) / 1000) * element.duration;
        });
        play.addEventListener('click', () => togglePlayback(element));
        full.addEventListener('click', () => toggleVideoFullscreen(element));
        save.addEventListener('click', () => exportVideoOf(element));
        for (const type of ['play', 'pause', 'ended', 'timeupdate', 'durationchange', 'loadedmetadata', 'seeked']) {
          element.addEventListener(type, syncVideoControls);
        }
        el.videoNote.replaceChildren(frame, controls, caption);
        player = element;
        playerParts = { play, time, seek, caption };
        syncVideoControls();
      }
      if (typeof video.poster === 'string' && isRasterImage(video.poster) && player.getAttribute('poster') !== video.poster) {
        player.setAttribute('poster', video.poster);
      }
      const length = typeof video.duration === 'number' && Number.isFinite(video.duration) ? formatDuration(video.duration) : '';
      const size = typeof video.size === 'number' ? formatSize(video.size) : '';
      playerParts.caption.textContent = [typeof video.name === 'string' ? video.name : '', length, size]
        .filter((part) => part !== '').join(' · ');
      el.videoNote.hidden = false;
    };

    // Inline video references play only while reading.
    const MEDIA_ATTRIBUTES = ['src', 'controls', 'preload', 'playsinline', 'tabindex', 'aria-label', 'aria-keyshortcuts', 'title'];
    const updateVideoControls = () => {
      for (const video of el.body.querySelectorAll('video[data-media]')) {
        const saved = mediaControls.get(video);
        if (editing) {
          if (!saved) continue;
          video.pause();
          for (const [name, value] of saved) {
            if (value === null) video.removeAttribute(name);
            else video.setAttribute(name, value);
          }
          mediaControls.delete(video);
          video.load();
        } else if (!saved && media && MEDIA_ID.test(video.getAttribute('data-media'))) {
          mediaControls.set(video, MEDIA_ATTRIBUTES.map((name) => [name, video.getAttribute(name)]));
          const name = video.getAttribute('data-name');
          video.setAttribute('src', media.url(video.getAttribute('data-media')));
          video.setAttribute('controls', '');
          video.setAttribute('preload', 'metadata');
          video.setAttribute('playsinline', '');
          video.setAttribute('tabindex', '0');
          video.setAttribute('aria-label', name ? `Video ${name}` : 'Video');
          video.setAttribute('aria-keyshortcuts', videoKeyShortcuts);
          video.setAttribute('title', videoTitleText);
        }
      }
    };
    const focusVideoPlayer = () => player?.focus({ preventScroll: true });
    const toggleRowPlayer = (row) => {
      const note = notes[Number(row.dataset.index)];
      if (!player || !note?.video || note.video.id !== player.dataset.media) return false;
      togglePlayback(player);
      return true;
    };
    const playerKeys = (e, t) => {
      if (isPlayer(t)) return handleVideoKey(e, t);
      if (player && el.videoNote.contains(t) && !(t instanceof HTMLInputElement) && e.key !== ' ' && e.key !== 'Enter') {
        return handleVideoKey(e, player);
      }
      return false;
    };
    for (const area of [el.body, el.videoNote]) {
      area.addEventListener('play', (e) => {
        if (e.target instanceof HTMLMediaElement && e.target.dataset.media) media?.setPlaying(e.target.dataset.media, true);
      }, true);
      area.addEventListener('pause', (e) => {
        if (e.target instanceof HTMLMediaElement && e.target.dataset.media) media?.setPlaying(e.target.dataset.media, false);
      }, true);
      area.addEventListener('focus', (e) => { if (isPlayer(e.target)) describeVideo(e.target, false); }, true);
      area.addEventListener('error', (e) => { if (isPlayer(e.target)) describeVideo(e.target, true); }, true);
    }
    // ---- Video recorder ----

    const recorder = {
      dialog: $('[data-record]'),
      preview: $('[data-record-preview]'),
      status: $('[data-record-status]'),
      cancel: $('[data-record-cancel]'),
      toggle: $('[data-record-toggle]'),
      button: $('[data-record-video]'),
    };
    const canRecord = Boolean(media) && !launchDraft && Boolean(window.notebookCanRecordVideo);
    let recordState = 'closed';
    let recordStarted = 0;
    let recordTicker = null;
    let recordStarting = false;
    let recordReturnFocus = null;
    recorder.button.hidden = !canRecord;
    if (!isMac) {
      recorder.button.querySelector('kbd').textContent = 'Ctrl Shift R';
      recorder.button.setAttribute('aria-keyshortcuts', 'Control+Shift+R');
    }
    const showRecordingTime = () => {
      recorder.status.textContent =
        `Recording ${formatDuration(Date.now() - recordStarted)} · Space to stop · Esc to discard`;
    };
    const setRecordState = (state, text) => {
      clearInterval(recordTicker);
      recordTicker = null;
      recordState = state;
      const recording = state === 'recording';
      recorder.dialog.classList.toggle('recording', recording);
      recorder.toggle.querySelector('span').textContent = recording ? '■ Stop' : '● Record';
      recorder.toggle.setAttribute('aria-label', recording ? 'Stop recording' : 'Start recording');
      const hadFocus = document.activeElement === recorder.toggle;
      recorder.toggle.disabled = state !== 'ready' && !recording;
      // A disabled toggle would drop focus out of the dialog.
      if (hadFocus && recorder.toggle.disabled && recorder.dialog.open) recorder.cancel.focus();
      if (text !== undefined) recorder.status.textContent = text;
      if (recording) {
        recordStarted = Date.now();
        showRecordingTime();
        recordTicker = setInterval(showRecordingTime, 250);
      }
    };
    const clearRecordPreview = () => recorder.preview.removeAttribute('src');
    const failureText = (error, fallback) => (typeof error === 'string' && error !== '' ? error : fallback);

    // True when the recorder exists here, whether or not it opened now.
    const openRecorder = () => {
      if (!canRecord) return false;
      if (editingBlocked || recordState !== 'closed') return true;
      finishEdit();
      player?.pause();
      recordReturnFocus = document.activeElement;
      clearRecordPreview();
      setRecordState('opening', 'Starting camera…');
      recorder.dialog.showModal();
      recorder.cancel.focus();
      media.recordOpen().catch((error) => {
        if (recordState === 'closed') return;
        setRecordState('error', failureText(error, 'Could not open the camera.'));
      });
      return true;
    };
    window.notebookOpenRecorder = () => { openRecorder(); };

    const toggleRecording = async () => {
      if (recordState === 'ready') {
        if (recordStarting) return;
        recordStarting = true;
        try {
          await media.recordStart();
        } catch (error) {
          if (recordState === 'ready') setRecordState('error', failureText(error, 'Could not start recording.'));
          return;
        } finally {
          recordStarting = false;
        }
        if (recordState === 'ready') setRecordState('recording');
      } else if (recordState === 'recording') {
        setRecordState('saving', 'Encrypting the recording…');
        media.recordStop(true);
      }
    };
    const closeRecorder = () => {
      if (recordState === 'closed') return;
      if (recordState !== 'saving') media.recordStop(false);
      setRecordState('closed');
      if (recorder.dialog.open) recorder.dialog.close();
      clearRecordPreview();
      const target = recordReturnFocus;
      recordReturnFocus = null;
      if (target?.isConnected && target !== document.body) target.focus({ preventScroll: true });
      else focusRow(rowFor(selected));
    };
    const escapeRecorder = () => {
      if (recordState !== 'saving') closeRecorder();
    };

    recorder.cancel.addEventListener('click', closeRecorder);
    recorder.toggle.addEventListener('click', toggleRecording);
    recorder.dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      escapeRecorder();
    });
    recorder.dialog.addEventListener('keydown', (e) => {
      if (e.isComposing || e.ctrlKey || e.altKey || e.metaKey) return;
      switch (e.key) {
        case ' ':
          if (!e.repeat) toggleRecording();
          break;
        case 'Escape':
          escapeRecorder();
          break;
        case 'ArrowLeft': case 'ArrowUp':
          recorder.cancel.focus();
          break;
        case 'ArrowRight': case 'ArrowDown':
          (recorder.toggle.disabled ? recorder.cancel : recorder.toggle).focus();
          break;
        default:
          return;
      }
      e.preventDefault();
      e.stopPropagation();
    });
    recorder.button.addEventListener('click', openRecorder);

    const recorderEvent = (payload) => {
      switch (payload.kind) {
        case 'record-preview': {
          const frame = payload.frame;
          if (recordState === 'closed' || typeof frame !== 'string' || !/^data:image\/jpeg[;,]/i.test(frame)) return;
          recorder.preview.src = frame;
          if (recordState === 'opening') {
            setRecordState('ready', 'Press Space to start recording. Esc closes.');
            recorder.toggle.focus();
          }
          break;
        }
        case 'record-error':
          if (recordState === 'closed') return;
          setRecordState('error', typeof payload.message === 'string' ? payload.message : '');
          recorder.cancel.focus();
          break;
        case 'record-discarded':
          if (recordState !== 'saving') return;
          setRecordState('error', 'Nothing was recorded. Close and try again.');
          recorder.cancel.focus();
          break;
        case 'recorded': {
          const wasOpen = recordState !== 'closed';
          setRecordState('closed');
          if (wasOpen) {
            if (recorder.dialog.open) recorder.dialog.close();
            clearRecordPreview();
            recordReturnFocus = null;
          }
          if (payload.info && typeof payload.info === 'object') addVideoNotes([payload.info]);
          break;
        }
        default:
          break;
      }
    };

    // ---- Clicks ----

    el.body.addEventListener('click', (e) => {
      if (!editing && hasImageControls(e.target)) {
        e.preventDefault();
        showImagePreview(e.target);
        return;
      }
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
      // Clicks inside a dialog or the tag suggestions belong to them.
      const inEditArea = target && ([el.body, el.titleView, el.titleInput, el.formatBar, el.attach, el.newButton, el.edit,
        el.tagCompletion].some((area) => area.contains(target)) || target.parentElement?.closest('dialog'));
      if (!inEditArea) finishEdit();
    });

    // ---- Keys ----

    const NAV = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);
    const inTools = (target) => el.tools.contains(target);
    const isRow = (target) => target instanceof Element && target.matches('[data-index]') && el.list.contains(target);
    const pageDialogOpen = () => document.querySelector('dialog[open]') !== null;
    const isBox = (target) => target instanceof HTMLInputElement && target.classList.contains('checklist-box') &&
      el.body.contains(target);

    // One key-down handler for the window; rules are tried in order and the
    // first that acts ends the handling. The editing surface, the reading
    // caret, check boxes and the video player add their rules at their places.
    const rules = [
      // Tag suggestions.
      (e, t) => t === el.body && plain(e) && ['ArrowDown', 'ArrowUp', 'Enter', 'Escape'].includes(e.key) &&
        suggestionKeys(e),
      // The reading caret.
      (e, t) => !editing && t === el.body && moveReadingCaret(e),
      // Reading-view check boxes.
      (e, t) => {
        if (!isBox(t) || !plain(e)) return false;
        if (NAV.has(e.key)) {
          const target = navigationTarget([...el.body.querySelectorAll('input.checklist-box')], t, e.key, el.body);
          target?.scrollIntoView({ block: 'nearest' });
          target?.focus({ preventScroll: true });
          return true;
        }
        if (e.key !== 'Escape') return false;
        if (searching) {
          clearSearch();
          showNote(selected);
          rowFor(selected)?.focus();
        } else if (historyOpen) {
          versionButtons()[versionIndex + 1]?.focus();
        } else {
          (rowFor(selected) ?? el.search).focus();
        }
        return true;
      },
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
      // Space on the row of the video note in the header player.
      (e, t) => e.key === ' ' && plain(e) && !editing && isRow(t) && !e.repeat && toggleRowPlayer(t),
      // Enter on a row opens its note with the caret at the body's start.
      (e, t) => {
        if (e.key !== 'Enter' || !plain(e) || editing || !isRow(t) || e.repeat) return false;
        open(Number(t.dataset.index), false, hasTagFilter());
        focusNoteBody();
        return true;
      },
      // Video player keys.
      (e, t) => playerKeys(e, t),
      // Space or Enter on a previewable image.
      (e, t) => {
        if ((e.key !== ' ' && e.key !== 'Enter') || !plain(e) || editing || !hasImageControls(t)) return false;
        if (!e.repeat) showImagePreview(t);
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
      // Code input rules, leaving a code block, list keys.
      (e, t) => (e.key === '`' || e.key === 'Enter') && !e.altKey && !e.ctrlKey && !e.metaKey && editable() &&
        t === el.body && applyMarkdownCode(e),
      (e, t) => e.key === 'ArrowDown' && plain(e) && editable() && t === el.body && leaveCodeOnArrowDown(),
      (e, t) => ['Tab', 'Enter', 'Backspace', ' '].includes(e.key) && !e.altKey && !e.ctrlKey && !e.metaKey &&
        (!e.shiftKey || e.key === 'Tab') && editable() && t === el.body && applyListShortcut(e),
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
      // Esc ends a search, then an edit.
      (e) => {
        if (e.key !== 'Escape' || !searching) return false;
        clearSearch();
        showNote(selected);
        rowFor(selected)?.focus({ preventScroll: true });
        return true;
      },
      (e) => {
        if (e.key !== 'Escape' || !editing) return false;
        finishEdit();
        if (!launchDraft) el.edit.focus();
        return true;
      },
      // E edits, S cycles the sort order, T renames.
      (e, t) => {
        const letter = shortcutLetter(e);
        if (!['e', 's', 't'].includes(letter) || !plain(e) || e.repeat || editing || searching || inTools(t)) return false;
        if (letter === 'e') setEditing(true);
        else if (letter === 's') cycleSort();
        else renameNote();
        return true;
      },
      // Recorder and new video note.
      (e) => {
        const letter = shortcutLetter(e);
        if ((letter !== 'r' && letter !== 'n') || !primary(e) || (isMac ? !e.altKey || e.shiftKey : !e.shiftKey || e.altKey)) return false;
        if (e.repeat) return true;
        if (letter === 'r') return openRecorder();
        if (!media || launchDraft) return false;
        newVideoNote();
        return true;
      },
      (e) => launchDraft && primary(e) && !e.altKey && ['k', 'n'].includes(shortcutLetter(e)),
      // Search.
      (e) => {
        if (!primary(e) || e.altKey || shortcutLetter(e) !== 'k') return false;
        finishEdit();
        showSearch();
        return true;
      },
      // New note.
      (e) => {
        if (!primary(e) || e.altKey || e.shiftKey || shortcutLetter(e) !== 'n') return false;
        newNote();
        return true;
      },
      // Editing shortcuts.
      (e, t) => {
        if (!commandOnly(e) || e.key !== 'Enter' || !editing || t !== el.body) return false;
        const anchor = document.getSelection()?.anchorNode;
        const item = inBody(anchor) ? elementOf(anchor).closest('li') : null;
        if (!item || !isChecklistItem(item) || !el.body.contains(item)) return false;
        if (!e.repeat && editable()) toggleEditingItem(item);
        return true;
      },
      (e, t) => {
        if (!primary(e) || e.altKey || !editing || t !== el.body) return false;
        const key = /^Key([A-Z])$/.exec(e.code ?? '')?.[1];
        const control = e.shiftKey
          ? { C: controlFor('formatBlock', 'pre'), L: controlFor('insertUnorderedList'),
            O: controlFor('insertOrderedList'), T: controlFor('insertChecklist') }[key]
          : { B: controlFor('bold'), I: controlFor('italic'), U: controlFor('underline') }[key];
        if (!control) return false;
        if (!(key === 'C' && e.repeat)) applyFormat(control);
        return true;
      },
      (e) => {
        if (!primary(e) || e.altKey || !e.shiftKey || e.code !== 'KeyA' || !editable()) return false;
        el.attachInput.click();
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
      const selection = document.getSelection();
      if (blocked && editing && el.body.contains(document.activeElement) && selection?.rangeCount &&
        inBody(selection.getRangeAt(0).commonAncestorContainer)) {
        pausedRange = selection.getRangeAt(0).cloneRange();
      }
      editingBlocked = blocked;
      if (blocked) hideTagSuggestions();
      updateEditingAvailability();
      if (blocked && el.deleteDialog.open) el.deleteCancel.focus();
      if (blocked) return;
      const range = pausedRange;
      pausedRange = null;
      const focused = document.activeElement;
      if (editing && range && inBody(range.startContainer) && inBody(range.endContainer) &&
        (el.body.contains(focused) || focused === null || focused === document.body)) {
        el.body.focus({ preventScroll: true });
        selection.removeAllRanges();
        selection.addRange(range);
      }
    };

    // ---- End of the mount ----

    updateSortButton();
    renderNotes();
    const wanted = typeof window.notebookSelectedNoteID === 'string'
      ? notes.findIndex((n) => n.id === window.notebookSelectedNoteID) : -1;
    const firstRow = (wanted >= 0 ? rowFor(wanted) : null) ?? rowFor(listed[0]?.index);
    selected = Number(firstRow.dataset.index);
    markResult(firstRow);
    showNote(selected);
    firstRow.focus({ preventScroll: true });
    window.notebookSetSyncing(Boolean(window.notebookInitialSyncing));
    updateEditingAvailability();
    updateFormatting();
    if (launchDraft) {
      section.setAttribute('data-launch-draft', '');
      el.aside.hidden = true;
      el.notesPane.hidden = true;
      el.header.hidden = true;
      el.dates.hidden = true;
      el.newButton.hidden = true;
      el.history.hidden = true;
      section.setAttribute('aria-label', 'New note');
      const caption = el.done.querySelector('kbd');
      el.done.replaceChildren(...(caption ? [caption] : []), ' Done and open vault');
      el.body.tabIndex = 0;
      setEditing(true);
      const first = el.body.firstElementChild ?? el.body;
      document.getSelection()?.collapse(first, 0);
      window.notebookDraftNote = draftNote;
      window.notebookRestoreDraftFocus = () => {
        el.done.disabled = false;
        window.notebookSetSyncing(false);
        el.body.focus();
      };
      window.notebookMigrateLegacy = (legacyNotes, date) => JSON.stringify({
        notes: (Array.isArray(legacyNotes) ? legacyNotes : []).map((html) => migrate(String(html), Number(date) || Date.now())),
        sort: 'updated',
      });
    } else if (fromLegacy) {
      persist();
    }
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
