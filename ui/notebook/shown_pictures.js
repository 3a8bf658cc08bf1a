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
  return (source, owner) => {
    try {
      if (source.length < LARGE_SOURCE) return null;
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
  return (source, owner) => {
    if (source.length < LARGE_SOURCE) return null;
    const copy = keep(markedCopy(url), source);
    copies.set(source, copy);
    own(source, owner);
    return copy;
  };
};

const copyOf = (source) => {
  let copy = copies.get(source);
  if (copy === undefined) {
    copy = makeCopy(source).catch(() => null);
    copies.set(source, copy);
    // Kept as made unless dropped meanwhile.
    copy.then((done) => { if (copies.get(source) === copy) copies.set(source, done); });
  }
  return copy;
};

// A body's HTML with each large picture whose copy is made written as its
// copy, before the HTML is read: the page then never parses the original's
// megabytes to show the note (its HTML is written with the original, see
// body_html.js). Only values written as they are (no character references)
// are taken for a copy's original. `owner`: the id of the note.
const PICTURE_SOURCE = ' src="data:image/';
const PLAIN_SOURCE = /^data:image\/[A-Za-z0-9+/=;:,._-]*$/;
export const htmlWithCopies = (html, owner) => {
  if (copies.size === 0 || typeof html !== 'string' || html.length < LARGE_SOURCE) return html;
  let out = '';
  let done = 0; // where the part of `html` not yet in `out` starts
  for (let at = html.indexOf(PICTURE_SOURCE); at >= 0; at = html.indexOf(PICTURE_SOURCE, at + 1)) {
    const start = at + ' src="'.length;
    const end = html.indexOf('"', start);
    if (end < 0) break;
    if (end - start < LARGE_SOURCE) continue;
    const source = html.slice(start, end);
    const copy = copies.get(source);
    if (typeof copy !== 'string' || !PLAIN_SOURCE.test(source)) continue;
    own(source, owner);
    out += html.slice(done, start) + keep(copy, source);
    done = end;
    at = end;
  }
  return done === 0 ? html : out + html.slice(done);
};

// Shows the large pictures in `root` (the body, or a body about to go into
// the page) from their copies: at once where a copy is made, else once it is
// and the picture is in the page (a picture changed or gone meanwhile is
// left). `owner`: the id of the note whose body `root` shows.
export const showCopies = (root, owner) => {
  for (const img of root.querySelectorAll('img[src^="data:image/" i]')) {
    const source = img.getAttribute('src');
    if (source.length < LARGE_SOURCE || originals.has(source)) continue;
    own(source, owner);
    const copy = copyOf(source);
    if (typeof copy === 'string') {
      img.setAttribute('src', keep(copy, source));
    } else if (copy !== null) {
      copy.then((shown) => {
        if (shown && img.isConnected && img.getAttribute('src') === source) img.setAttribute('src', keep(shown, source));
      });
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
    if (typeof copy === 'string') originals.delete(copy);
  }
  // Copies whose entries went while they were being made.
  for (const [copy, source] of originals) {
    if (!copies.has(source) && !shown.has(source)) originals.delete(copy);
  }
};

// How many pictures have a copy known (made or being made), and how many
// copies stand for an original: for tests of a long run.
export const copyCounts = () => ({ copies: copies.size, originals: originals.size });
