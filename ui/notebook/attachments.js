// Attachments: files picked, pasted or dropped go into the body as data URLs
// (videos become video notes); the native side's staged files and clipboard.
// Shared state written here: none.

import { afterFrame, timelineMark } from './page.js';
import { copyForFile, copyFromNative, originalSource, showCopies } from './shown_pictures.js';

export const install = (page) => {
  const { shared, act, editable, el, inBody, isMac, media, setStatus } = page;
  let insertionPoint = null;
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
  // While a large file is read, the status line says so; the line is
  // cleared once the file is in, unless something else was said meanwhile.
  const READING_SHOWN = 1024 * 1024;
  const showReading = (name, size) => {
    if (!(size >= READING_SHOWN)) return null;
    const text = `Adding “${name}”…`;
    setStatus(text);
    return text;
  };
  const clearReading = (text) => {
    if (text !== null && el.status.textContent === text) setStatus('');
  };
  // What insertFile reads a file through: its name, type and size, its
  // first bytes (`head`), its base64 text when it came as one (else null)
  // and a File of it (`whole`), made only when something reads it whole.
  // `bytes`: the file's own, when the page has them (the file is not read back).
  const ownFile = (file, bytes = null) => ({
    name: file.name,
    type: file.type,
    size: file.size,
    head: async (count) => (bytes instanceof Uint8Array ? bytes.subarray(0, count)
      : new Uint8Array(await file.slice(0, count).arrayBuffer())),
    base64: bytes instanceof Uint8Array && typeof bytes.base64 === 'string' &&
      bytes.base64.length === Math.ceil(bytes.length / 3) * 4 ? bytes.base64 : null,
    bytes: bytes instanceof Uint8Array ? () => bytes : null,
    whole: () => file,
  });
  // A file the native side handed over (see notebookMedia.takeFile).
  const handedOverFile = (taken, name, type) => {
    let file = null;
    return {
      name,
      type,
      size: taken.size,
      head: async (count) => taken.head(count),
      base64: taken.base64,
      bytes: taken.bytes,
      whole: () => (file ??= new File([taken.bytes()], name, { type })),
    };
  };
  // A file taken as a picture (by its type, which comes from its name) must
  // begin as one of the kinds shown inline: anything else would go into the
  // note as a broken picture, and be saved and synced as one.
  const startsAsPicture = async (file) => {
    const head = await file.head(12);
    const text = (from, to) => String.fromCharCode(...head.subarray(from, to));
    const starts = (bytes) => bytes.every((b, i) => head[i] === b);
    return starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]) || starts([0xff, 0xd8, 0xff]) ||
      text(0, 4) === 'GIF8' || (text(0, 4) === 'RIFF' && text(8, 12) === 'WEBP') ||
      text(4, 8) === 'ftyp' || text(0, 2) === 'BM';
  };
  const readDataUrl = (file) => new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
  // The file's data URL with the type `mime`, its data encoded once: the
  // base64 text the native side handed the bytes over as, else from the
  // bytes it was made of when the page has them, else by a reader (whose
  // text is kept as it is when it already names that type).
  const dataUrlOf = async (file, mime) => {
    const prefix = `data:${mime};base64,`;
    if (typeof file.base64 === 'string') return prefix + file.base64;
    const bytes = file.bytes?.();
    if (bytes instanceof Uint8Array && typeof bytes.toBase64 === 'function') return prefix + bytes.toBase64();
    const url = await readDataUrl(file.whole());
    return url.startsWith(prefix) ? url : prefix + url.slice(url.indexOf(',') + 1);
  };

  // A large file's data goes into the element after the editing command has
  // put it in the body: the command would write out and parse again every
  // byte of it. And the note is saved once the frame with the new element is
  // drawn, so the picture shows without waiting for its save.
  const LARGE_FILE_DATA = 1024 * 1024;
  const insertNode = (node, position, range) => {
    if (!editable() || shared.selected !== position) {
      setStatus('Attachment canceled. Return to the note and try again.');
      return;
    }
    const name = node.localName === 'img' ? 'src' : 'href';
    const data = node.getAttribute(name) ?? '';
    // A picture shown from its scaled copy goes in with the copy.
    const large = originalSource(data).length >= LARGE_FILE_DATA;
    const long = data.length >= LARGE_FILE_DATA;
    if (range && inBody(range.startContainer) && inBody(range.endContainer)) {
      el.body.focus({ preventScroll: true });
      const selection = document.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      const holder = document.createElement('div');
      holder.append(node);
      if (long) {
        node.setAttribute(name, data.slice(0, data.indexOf(',') + 1));
        node.setAttribute('data-inserting', '');
      }
      act.run('insertHTML', holder.innerHTML);
      const inserted = long ? el.body.querySelector('[data-inserting]') : null;
      if (inserted) {
        inserted.removeAttribute('data-inserting');
        inserted.setAttribute(name, data);
      }
    } else {
      el.body.append(node);
    }
    timelineMark('picture:inserted');
    // Its scaled copy is made once the original is drawn: both decodings at
    // once would hold back the first.
    if (long && name === 'src') {
      const shown = [...el.body.querySelectorAll('img')].find((img) => img.getAttribute('src') === data);
      shown?.decode().catch(() => undefined).then(() => afterFrame(() => showCopies(el.body, shared.notes[position]?.id)));
    }
    if (!large) {
      act.saveStructure();
      return;
    }
    const save = () => afterFrame(() => {
      if (shared.editing && shared.selected === position) act.saveStructure();
    });
    // A picture's data is loaded and decoded after it goes in, often past the
    // next frame: its save (a large part of a second for tens of megabytes)
    // waits until the frame that shows it is drawn.
    const picture = name === 'src' ? [...el.body.querySelectorAll('img')].find((img) => img.getAttribute('src') === data) : null;
    if (picture) picture.decode().catch(() => undefined).then(save);
    else save();
  };

  // `file`: read through ownFile or handedOverFile; `nativeCopy`: the data
  // URL of a picture's small copy the native side made.
  const insertFile = async (file, nativeCopy = null) => {
    if (!file || !editable()) return;
    if (isVideoFile(file)) {
      setStatus(`Videos are separate notes. Press ${newVideoCaption} for a new video note, or drop the video from ${finder}.`);
      return;
    }
    if (file.size > ATTACHMENT_LIMIT) {
      setStatus('Attachments other than videos must be 24 MB or smaller.');
      return;
    }
    const position = shared.selected;
    const range = insertionPoint;
    if (INLINE_IMAGES.has((file.type || '').toLowerCase()) && !(await startsAsPicture(file).catch(() => false))) {
      setStatus('Could not read the attachment.');
      return;
    }
    const reading = showReading(file.name, file.size);
    const mime = (file.type || 'application/octet-stream').toLowerCase();
    // A large picture's copy is the native side's, else decoded here while
    // its data is encoded (only then is a File made of what was handed over).
    const copying = INLINE_IMAGES.has(mime) ? copyFromNative(nativeCopy) ?? copyForFile(file.whole()) : null;
    let dataUrl;
    try {
      dataUrl = await dataUrlOf(file, mime);
    } catch {
      setStatus('Could not read the attachment.');
      return;
    }
    clearReading(reading);
    timelineMark('picture:read');
    // Built with DOM calls so that the file name stays text.
    let node;
    if (INLINE_IMAGES.has(mime)) {
      node = document.createElement('img');
      node.setAttribute('src', (await copying)?.(dataUrl, shared.notes[position]?.id) ?? dataUrl);
      timelineMark('picture:copied');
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
        if (staged && isToken(staged.token) && Array.isArray(staged.names)) act.createVideoNotes(staged.token, staged.names);
        else setStatus(`Copy the video file in ${finder}, then paste it.`);
      });
      return;
    }
    rememberInsertionPoint();
    insertFile(ownFile(file));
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
    if (!editable() || shared.selected !== position) {
      setStatus('Attachment canceled. Return to the note and try again.');
      return;
    }
    insertFile(ownFile(new File([bytes], PASTED_IMAGE_NAME, { type: 'image/png' }), bytes));
  };
  const askNativeClipboard = (onNothing) => {
    const position = shared.selected;
    rememberInsertionPoint();
    media.stageClipboard().then((staged) => {
      if (staged instanceof Uint8Array) insertClipboardPicture(staged, position);
      else if (staged && isToken(staged.token) && Array.isArray(staged.names)) act.createVideoNotes(staged.token, staged.names);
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
      act.createVideoNotes(picked.token, [picked.name]);
    } else if (picked?.kind === 'file') {
      try {
        // The native side reads the file and hands it over: that takes a
        // while for a large one, whose size is known only then.
        const reading = showReading(String(picked.name), Infinity);
        timelineMark('picture:picked');
        const taken = await media.takeFile(picked.token);
        timelineMark('picture:taken');
        insertionPoint = kept;
        await insertFile(handedOverFile(taken, String(picked.name), String(picked.mime ?? '')), picked.copy);
        clearReading(reading);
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
    if (file) insertFile(ownFile(file));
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
    insertFile(ownFile(file));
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
    const position = shared.selected;
    let taken;
    try {
      taken = await media.takeFile(token);
    } catch (error) {
      setStatus(typeof error === 'string' && error !== '' ? error : 'Could not read the attachment.');
      return;
    }
    if (!editable() || shared.selected !== position) {
      setStatus('Attachment canceled. Return to the note and try again.');
      return;
    }
    insertionPoint = kept;
    await insertFile(handedOverFile(taken, name, typeof mime === 'string' ? mime : ''));
  };
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => e.preventDefault());

  Object.assign(act, { isToken, pasteFile, pasteCopiedFile, askNativeClipboard, pasteWithheldFiles, takeDroppedFile });
};
