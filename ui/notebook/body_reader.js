// The body reader every shown note passes through: keeps the elements,
// attributes and styles a note may carry and drops or unwraps the rest.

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

export { MEDIA_ID, VIDEO_TYPE, parseScratch, isRasterImage, readNoteBody, serialize };
