// The note body's HTML as the editor holds it, without writing out megabytes
// of picture data again at every save. A picture or attachment in a body is a
// data URL that can be many megabytes long; serializing it costs the page
// tens of milliseconds each time. So when the body holds long data URLs, it
// is copied into an inert document (the copy shares the attribute values, it
// does not copy them), each long value there is swapped for a short mark, the
// copy is serialized, and the values are put back in place of their marks.
// Putting them back joins strings rather than copying them. The text is the
// one the editor's own serialization gives.
//
// Such a text is only flattened into one copy when something reads into it
// (a search, a slice, a comparison with another string), which for a large
// photo costs a quarter of a second of fresh memory. So the texts and values
// it was joined from are given with it: the typing save names its pictures
// from them (save_protocol.js), and an unchanged body is told by them.

import { originalSource } from './shown_pictures.js';

// Values this long or longer go around the serializer.
const LONG_VALUE = 64 * 1024;
// Characters the serializer writes otherwise in an attribute's value: a
// value without them is written as it is. (A search for one of a few
// characters runs through a photo's data five times as fast as a check of
// every character against a longer list.)
const ESCAPED_IN_VALUE = /[&"<>\u00a0]/;

let inert = null;
// Values already found plain, by element: a picture's value is checked once.
const plainValues = new WeakMap();
const isPlain = (element, value) => {
  if (plainValues.get(element) === value) return true;
  if (ESCAPED_IN_VALUE.test(value)) return false;
  plainValues.set(element, value);
  return true;
};

// Whether the text `html` is the one joined from `parts`, compared part by
// part, never joining the parts: a body of another length is told at once.
export const sameText = (html, parts) => {
  if (typeof html !== 'string' || html.length !== parts.reduce((n, part) => n + part.length, 0)) return false;
  let at = 0;
  for (const part of parts) {
    if (!html.startsWith(part, at)) return false;
    at += part.length;
  }
  return true;
};

// The body's HTML, and the parts it was joined from: [text, long value,
// text, ..., text]. `edit` rewrites the serialized text (never inside a
// long value) before the long values go back in. A picture shown from its
// scaled copy is written with its original (shown_pictures.js).
export const bodyHtmlParts = (body, edit = (html) => html) => {
  const found = [];
  const elements = body.querySelectorAll('img[src^="data:" i], a[href^="data:" i]');
  elements.forEach((element, position) => {
    const name = element.localName === 'img' ? 'src' : 'href';
    const value = element.getAttribute(name);
    const original = originalSource(value);
    if (original === value && value.length < LONG_VALUE) return;
    found.push({ position, name, value: original, plain: isPlain(element, original) });
  });
  if (found.length === 0) {
    const html = edit(body.innerHTML);
    return { html, parts: [html] };
  }
  inert ??= document.implementation.createHTMLDocument('');
  const copy = inert.importNode(body, true);
  const copies = copy.querySelectorAll('img[src^="data:" i], a[href^="data:" i]');
  const token = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, '0')).join('');
  const marked = [];
  found.forEach((entry, i) => {
    if (!entry.plain) {
      // Written out by the serializer, which escapes what it must.
      copies[entry.position].setAttribute(entry.name, entry.value);
      return;
    }
    const mark = `data:,${token}-${i}`;
    copies[entry.position].setAttribute(entry.name, mark);
    marked.push({ mark, value: entry.value });
  });
  const html = edit(copy.innerHTML);
  const parts = [];
  let out = '';
  let from = 0;
  for (const { mark, value } of marked) {
    const at = html.indexOf(mark, from);
    parts.push(html.slice(from, at), value);
    out += html.slice(from, at) + value;
    from = at + mark.length;
  }
  parts.push(html.slice(from));
  out += html.slice(from);
  return { html: out, parts };
};
