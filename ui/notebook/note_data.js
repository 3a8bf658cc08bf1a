// Note records and their text: ids, devices, tags in a body, the text a
// search reads, and the version rule of an edit period.

import { parseScratch } from './body_reader.js';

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

// Strips data URL payloads before a body is read for text and tags: each
// "data:…;base64," and the base64 after it. A payload that opens a
// double-quoted attribute value goes up to the value's closing quote, found
// without reading a picture's megabytes character by character; the rest of
// that value is no text either.
const DATA_START = /data:[^"'<>\s]*?;base64,/gi;
const BASE64_RUN = /[A-Za-z0-9+/=]*/y;
const QUOTE = 34;
const EQUALS = 61;
const stripDataPayloads = (html) => {
  let out = '';
  let copied = 0;
  DATA_START.lastIndex = 0;
  for (let m = DATA_START.exec(html); m; m = DATA_START.exec(html)) {
    const start = m.index;
    const runStart = start + m[0].length;
    let end = -1;
    if (html.charCodeAt(start - 1) === QUOTE && html.charCodeAt(start - 2) === EQUALS &&
        html.lastIndexOf('<', start) > html.lastIndexOf('>', start)) {
      end = html.indexOf('"', runStart);
    }
    if (end < 0) {
      BASE64_RUN.lastIndex = runStart;
      BASE64_RUN.exec(html);
      end = BASE64_RUN.lastIndex;
    }
    out += html.slice(copied, start);
    copied = end;
    DATA_START.lastIndex = end;
  }
  return copied === 0 ? html : out + html.slice(copied);
};
const TEXT_BREAKS = new Set(['BR', 'P', 'DIV', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'PRE', 'BLOCKQUOTE']);

const buildNoteText = (html, videoName) => {
  const root = parseScratch(stripDataPayloads(html));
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

// Version rule of an edit period or a run of checklist toggles: the origin
// goes to the front of the history when the note first differs from it and
// leaves again when the note is back to it (only the origin itself: a
// version the person deleted meanwhile takes no other one with it). Returns
// whether it is archived.
const applyVersionRule = (note, origin, archived, currentDevice) => {
  const differs = note.title !== origin.title || note.body !== origin.body;
  if (differs && !archived) {
    if (!Array.isArray(note.history)) note.history = [];
    note.history.unshift(origin);
  } else if (!differs && archived && Array.isArray(note.history) && note.history[0] === origin) {
    note.history.shift();
  }
  setNoteDevice(note, differs ? currentDevice : origin.device);
  return differs;
};

const SORTS = ['updated', 'newest', 'oldest', 'title'];

export { newNoteID, cleanDevice, setNoteDevice, isTagTerm, isVideoFilter, scanBodyTags, buildNoteText, applyVersionRule, SORTS };
