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
let made = 0;

export const originalSource = (source) => originals.get(source) ?? source;

// A copy of a decoded picture (an image or an image bitmap) at `scale`.
const drawCopy = (picture, width, height, scale, source) => {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  canvas.getContext('2d').drawImage(picture, 0, 0, canvas.width, canvas.height);
  // A JPEG stays a JPEG; other pictures may be transparent.
  const jpeg = /^data:image\/jpe?g[;,]/i.test(source);
  const url = canvas.toDataURL(jpeg ? 'image/jpeg' : 'image/png', 0.9);
  const comma = url.indexOf(',');
  const copy = `${url.slice(0, url.indexOf(';'))};shown=${++made};base64${url.slice(comma)}`;
  originals.set(copy, source);
  copies.set(source, copy);
  return copy;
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

// The copy to show for a picture file about to go into a body with the
// data URL `source`: the file is decoded once, straight to the size the
// copy has, rather than the page decoding all of it to draw it. Null when
// the picture is shown as it is (small, or not decoded here).
export const copyForFile = async (file, source) => {
  if (source.length < LARGE_SOURCE || typeof createImageBitmap !== 'function') return null;
  try {
    const bitmap = await createImageBitmap(file, { resizeHeight: COPY_HEIGHT, resizeQuality: 'high' });
    const copy = drawCopy(bitmap, bitmap.width, bitmap.height, 1, source);
    bitmap.close();
    return copy;
  } catch {
    return null;
  }
};

const copyOf = (source) => {
  let copy = copies.get(source);
  if (copy === undefined) {
    copy = makeCopy(source).catch(() => null);
    copies.set(source, copy);
    copy.then((done) => copies.set(source, done));
  }
  return copy;
};

// Shows the large pictures in `root` from their copies: at once where a copy
// is made, else once it is (a picture changed or gone meanwhile is left).
export const showCopies = (root) => {
  for (const img of root.querySelectorAll('img[src^="data:image/" i]')) {
    const source = img.getAttribute('src');
    if (source.length < LARGE_SOURCE || originals.has(source)) continue;
    const copy = copyOf(source);
    const swap = (shown) => {
      if (shown && img.isConnected && img.getAttribute('src') === source) img.setAttribute('src', shown);
    };
    if (typeof copy === 'string' || copy === null) swap(copy);
    else copy.then(swap);
  }
};
