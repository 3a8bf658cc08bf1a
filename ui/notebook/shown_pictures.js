// Large pictures are shown from a scaled copy. The web view draws a picture
// again from its whole data each time the part of the page it is in is
// drawn anew, as at every key typed in its note: for a photo of twenty
// megapixels that is a large part of a second per key. And while the
// pointer rests on a picture, the web view reads the picture's address
// again at each key typed (it moves the pointer in place after each
// layout, to find what is under it): the whole data URL, twice per key. So
// once a large picture has been drawn, the body shows a copy of it scaled
// to what the body shows, with a data URL a small part as long, made once
// per picture; the note keeps the original. The copy's data URL carries a
// parameter of its own, so it is never taken for another picture's copy;
// the body's HTML (body_html.js), the picture's preview and its export all
// read the original through `originalSource`.
//
// A picture already in a stored note (opened, or pulled from another
// computer) gets its copy from the native side, which holds the note and
// makes the copy off the window's thread: the page names the picture as its
// saves do and never decodes the original. Only when the native side has no
// copy to give does the page make its own. Until the copy is there, the body
// shows a blank stand-in in the picture's place, never the original.

// Pictures whose data is this long or longer are shown from a copy when
// they are larger than the copy: COPY_HEIGHT pixels high at most (the body
// shows pictures at most 180 pixels high: twice that for dense screens),
// COPY_WIDTH wide at most.
const LARGE_SOURCE = 1024 * 1024;
const COPY_HEIGHT = 360;
const COPY_WIDTH = 1280;

const copies = new Map(); // original source -> its copy's source (or a promise of it)
const originals = new Map(); // copy's source -> the original source
// Original source -> the notes (ids) it was shown or added for: a copy is
// kept while one of them is open or in the row window (see pruneCopies).
const owners = new Map();
let made = 0;

export const originalSource = (source) => originals.get(source) ?? source;

// Each original is known by one string. The maps here are keyed by
// originals of megabytes, and a key looked up by another string of the same
// text is hashed and compared whole (tens of milliseconds for a large photo,
// at each note opened); looked up by the same string it is neither. A
// picture's text is found among those known by its length and ends, and
// compared where it stands, without being copied out first.
const known = new Map(); // sketch of an original -> the original
const END = 64;
const sketch = (text, start, end) => `${end - start}:${text.slice(start, start + END)}:${text.slice(end - END, end)}`;
// Whether the text of a data URL from an HTML attribute is the attribute's
// value: no character reference in it, nothing the parser changes.
const PARSED_AS_WRITTEN = /[&\r\0]/;
// The one string of the text of `text` from `start` to `end`; null when
// `plain` asks for a text the parser would take as it is written, and it is not.
const knownText = (text, start = 0, end = text.length, plain = false) => {
  const whole = start === 0 && end === text.length;
  if (end - start < LARGE_SOURCE) return whole ? text : text.slice(start, end);
  const key = sketch(text, start, end);
  const found = known.get(key);
  if (found !== undefined && (found === text || text.startsWith(found, start))) return found;
  const made = whole ? text : text.slice(start, end);
  if (plain && PARSED_AS_WRITTEN.test(made)) return null;
  known.set(key, made);
  return made;
};
const forget = (source) => {
  if (source.length < LARGE_SOURCE) return;
  const key = sketch(source, 0, source.length);
  if (known.get(key) === source) known.delete(key);
};

const own = (source, owner) => {
  if (owner === undefined || owner === null) return;
  let set = owners.get(source);
  if (!set) owners.set(source, (set = new Set()));
  set.add(owner);
};
// A copy shown for `source`: known from then on as standing for it.
const keep = (copy, source) => {
  originals.set(copy, source);
  return copy;
};

// A copy's data URL (`data:<type>;base64,<data>`) marked as a copy.
const markedCopy = (url) => {
  const comma = url.indexOf(',');
  return `${url.slice(0, url.indexOf(';'))};shown=${++made};base64${url.slice(comma)}`;
};

// The data URL of a copy of a decoded picture (an image or an image bitmap)
// at `scale`, marked as a copy.
const drawCopy = (picture, width, height, scale, source) => {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  canvas.getContext('2d').drawImage(picture, 0, 0, canvas.width, canvas.height);
  // A JPEG stays a JPEG; other pictures may be transparent.
  const jpeg = /^data:image\/jpe?g[;,]/i.test(source);
  return markedCopy(canvas.toDataURL(jpeg ? 'image/jpeg' : 'image/png', 0.9));
};

const makeCopy = async (source) => {
  const picture = new Image();
  picture.src = source;
  await picture.decode();
  const { naturalWidth: width, naturalHeight: height } = picture;
  const scale = Math.min(COPY_HEIGHT / height, COPY_WIDTH / width);
  const copy = scale < 1 ? drawCopy(picture, width, height, scale, source) : null;
  picture.removeAttribute('src');
  return copy;
};

// Starts decoding a picture file about to go into a body, straight to the
// size its copy has (the page never decodes all of it to draw it), while the
// caller makes the file's data URL. The promise gives a function that, for
// that data URL and the note it goes into, answers the copy's source to
// show; null when the picture is shown as it is (small, or not decoded here).
export const copyForFile = async (file) => {
  if (!(file.size * 4 >= LARGE_SOURCE * 3) || typeof createImageBitmap !== 'function') return null;
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { resizeHeight: COPY_HEIGHT, resizeQuality: 'high' });
  } catch {
    return null;
  }
  return (given, owner) => {
    try {
      if (given.length < LARGE_SOURCE) return null;
      const source = knownText(given);
      const copy = keep(drawCopy(bitmap, bitmap.width, bitmap.height, 1, source), source);
      copies.set(source, copy);
      own(source, owner);
      return copy;
    } finally {
      bitmap.close();
    }
  };
};

// The same answer as copyForFile's, for a copy the native side made of a
// chosen picture file (a JPEG's or PNG's data URL): nothing is decoded here.
// Null for anything else, and the page makes its own.
const NATIVE_COPY = /^data:image\/(?:jpeg|png);base64,[A-Za-z0-9+/]+={0,2}$/;
export const copyFromNative = (url) => {
  if (typeof url !== 'string' || !NATIVE_COPY.test(url)) return null;
  return (given, owner) => {
    if (given.length < LARGE_SOURCE) return null;
    const source = knownText(given);
    const copy = keep(markedCopy(url), source);
    copies.set(source, copy);
    own(source, owner);
    return copy;
  };
};

// The copy the native side makes of a JPEG or PNG it holds in the note
// `owner` (see ui/bridge.js), marked as a copy; null when it has none.
const HELD_TYPE = /^data:image\/(?:jpeg|jpg|png)[;,]/i;
const heldCopy = async (source, owner) => {
  const ask = window.notebookMedia?.heldPictureCopy;
  if (typeof ask !== 'function' || typeof owner !== 'string' || !HELD_TYPE.test(source)) return null;
  try {
    const url = await ask(owner, source);
    return typeof url === 'string' && NATIVE_COPY.test(url) ? markedCopy(url) : null;
  } catch {
    return null;
  }
};

const copyOf = (source, owner) => {
  let copy = copies.get(source);
  if (copy === undefined) {
    copy = heldCopy(source, owner).then((held) => held ?? makeCopy(source)).catch(() => null);
    copies.set(source, copy);
    // Kept as made unless dropped meanwhile.
    copy.then((done) => { if (copies.get(source) === copy) copies.set(source, done); });
  }
  return copy;
};

// A transparent pixel.
const BLANK_GIF = 'R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
// Stand-ins shown while a copy is made: stand-in source -> the promise of
// the copy (see showCopies).
const waiting = new Map();
const standInFor = (source, copy) => {
  const standIn = keep(`data:image/gif;waiting=${++made};base64,${BLANK_GIF}`, source);
  waiting.set(standIn, copy);
  copy.finally(() => waiting.delete(standIn));
  return standIn;
};
// Once the copy is made, the image showing `standIn` shows it (the
// original when none is made), unless it shows something else by then.
const showWhenMade = (img, standIn, copy, source) => {
  copy.then((shown) => {
    if (img.getAttribute('src') === standIn) img.setAttribute('src', shown ? keep(shown, source) : source);
  });
};

// A body's HTML with each large picture written as its copy, or as a
// stand-in while the copy is made, before the HTML is read: the page then
// never parses the original's megabytes to show the note (its HTML is
// written with the original, see body_html.js). A picture starts its copy
// here when it has none. Only values written as they are (no character
// references) are taken for a copy's original. `owner`: the id of the note.
//
// The HTML last given with copies is kept with its answer: a note opened
// again is not searched, nor its pictures' data read (a fresh slice of it
// would be hashed again to find its copy), while each copy it was written
// with still stands for the same original.
const PICTURE_SOURCE = ' src="data:image/';
const KEPT_ANSWERS = 4;
const answers = []; // { html, out, shown: [[copy, source]] }, the latest last
const keptAnswer = (html, owner) => {
  const at = answers.findIndex((answer) => answer.html === html);
  if (at < 0) return null;
  const [answer] = answers.splice(at, 1);
  if (!answer.shown.every(([copy, source]) => originals.get(copy) === source && copies.get(source) === copy)) return null;
  answers.push(answer);
  for (const [, source] of answer.shown) own(source, owner);
  return answer.out;
};
export const htmlWithCopies = (html, owner) => {
  if (typeof html !== 'string' || html.length < LARGE_SOURCE) return html;
  const kept = keptAnswer(html, owner);
  if (kept !== null) return kept;
  let out = '';
  let done = 0; // where the part of `html` not yet in `out` starts
  let final = true; // every picture written as its copy
  const shown = [];
  for (let at = html.indexOf(PICTURE_SOURCE); at >= 0; at = html.indexOf(PICTURE_SOURCE, at + 1)) {
    const start = at + ' src="'.length;
    const end = html.indexOf('"', start);
    if (end < 0) break;
    if (end - start < LARGE_SOURCE) continue;
    const source = knownText(html, start, end, true);
    if (source === null) continue;
    own(source, owner);
    const copy = copyOf(source, owner);
    if (copy === null) continue;
    if (typeof copy === 'string') shown.push([keep(copy, source), source]);
    else final = false;
    out += html.slice(done, start) + (typeof copy === 'string' ? copy : standInFor(source, copy));
    done = end;
    at = end;
  }
  if (done === 0) return html;
  out += html.slice(done);
  if (final) {
    answers.push({ html, out, shown });
    if (answers.length > KEPT_ANSWERS) answers.shift();
  }
  return out;
};

// Shows the large pictures in `root` (the body, or a body about to go into
// the page) from their copies: at once where a copy is made, else once it is
// (a picture changed or gone meanwhile is left). A picture not yet in the
// page shows a stand-in meanwhile; one in the page stays drawn as it is.
// `owner`: the id of the note whose body `root` shows.
export const showCopies = (root, owner) => {
  for (const img of root.querySelectorAll('img[src^="data:image/" i]')) {
    const shown = img.getAttribute('src');
    const pending = waiting.get(shown);
    if (pending) showWhenMade(img, shown, pending, originals.get(shown));
    if (shown.length < LARGE_SOURCE || originals.has(shown)) continue;
    const source = knownText(shown);
    own(source, owner);
    const copy = copyOf(source, owner);
    if (typeof copy === 'string') {
      img.setAttribute('src', keep(copy, source));
    } else if (copy !== null) {
      const standIn = img.isConnected ? shown : standInFor(source, copy);
      if (standIn !== shown) img.setAttribute('src', standIn);
      showWhenMade(img, standIn, copy, source);
    }
  }
};

// Forgets the copies of pictures none of whose notes is in `kept` (the open
// note and those in the row window), so that a long run does not keep every
// large picture it has shown; a picture that `root` still shows (its copy or
// its original) stays known, since its body's HTML is written with it.
export const pruneCopies = (kept, root) => {
  const shown = new Set();
  for (const img of root.querySelectorAll('img[src^="data:image/" i]')) shown.add(originalSource(img.getAttribute('src')));
  for (const source of copies.keys()) {
    if (shown.has(source) || [...(owners.get(source) ?? [])].some((owner) => kept.has(owner))) continue;
    const copy = copies.get(source);
    copies.delete(source);
    owners.delete(source);
    forget(source);
    if (typeof copy === 'string') originals.delete(copy);
  }
  // Answers written with copies that went.
  for (let i = answers.length - 1; i >= 0; i--) {
    if (!answers[i].shown.every(([copy]) => originals.has(copy))) answers.splice(i, 1);
  }
  // Copies whose entries went while they were being made.
  for (const [copy, source] of originals) {
    if (!copies.has(source) && !shown.has(source)) originals.delete(copy);
  }
};

// How many pictures have a copy known (made or being made), and how many
// copies stand for an original: for tests of a long run.
export const copyCounts = () => ({ copies: copies.size, originals: originals.size });
