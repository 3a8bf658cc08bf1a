// Notes holding large pictures: shown from a scaled copy while every saved
// byte stays the original's, typing saves naming the pictures the native
// side holds, chosen pictures, and search never reading picture data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { crc32, deflateSync } from 'node:zlib';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, Bytes, screenshot, hold } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A 24-bit BMP of more than two megapixels: a large picture the page reads
// as it is, with no compression to make it small.
const bmp = (width, height) => {
  const row = Math.ceil((width * 3) / 4) * 4;
  const bytes = Buffer.alloc(54 + row * height);
  bytes.write('BM', 0, 'latin1');
  bytes.writeUInt32LE(bytes.length, 2);
  bytes.writeUInt32LE(54, 10);
  bytes.writeUInt32LE(40, 14);
  bytes.writeInt32LE(width, 18);
  bytes.writeInt32LE(height, 22);
  bytes.writeUInt16LE(1, 26);
  bytes.writeUInt16LE(24, 28);
  bytes.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = 54 + y * row + x * 3;
      bytes[at] = (x * 7) & 255;
      bytes[at + 1] = (y * 5) & 255;
      bytes[at + 2] = ((x + y) * 3) & 255;
    }
  }
  return bytes;
};
const PICTURE = bmp(1500, 1400);
const PICTURE_URL = `data:image/bmp;base64,${PICTURE.toString('base64')}`;

const saved = (native) => native.named('editor_save_note').map((c) => c.args.payload.note);
// A body in pieces joined as the native side joins it, each named picture
// found by its length and SHA-256 among `pictures`.
const joined = (body, pictures) => (typeof body === 'string' ? body : body.map((piece) => {
  if (typeof piece === 'string') return piece;
  assert.deepEqual(Object.keys(piece).sort(), ['length', 'sha256']);
  const found = pictures.find((url) => Buffer.byteLength(url) === piece.length &&
    createHash('sha256').update(url).digest('hex') === piece.sha256);
  assert.ok(found, 'a named picture is one the native side holds');
  return found;
}).join(''));
// The start of the shown picture's source and its length.
const shownSource = (page) => page.evaluate(() => {
  const source = document.querySelector('article img')?.getAttribute('src') ?? '';
  return { start: source.slice(0, 64), length: source.length };
});
// Waits (by turns, the page's clock being held) until the body's picture is
// shown from its copy.
// Enters editing with the caret at the end of the first paragraph's text.
const editAtEndOfFirstParagraph = async (page) => {
  await page.keyboard.press('e');
  await page.evaluate(() => {
    const text = document.querySelector('article p').firstChild;
    document.getSelection().collapse(text, text.data.length);
  });
};
const waitForCopy = async (page) => {
  for (let i = 0; i < 600; i++) {
    if ((await shownSource(page)).start.includes(';shown=')) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('the picture was not shown from a copy');
};

test('a large picture is shown from a copy; typing saves name it and stand for every byte of the original, preview and export take it', async () => {
  const trip = note({ title: 'Trip', body: `<p>Boats</p><p><img src="${PICTURE_URL}" alt="harbour.bmp"></p>` });
  const native = await openNotebook(browser, { bootstrap: notebook([trip, note()]) });
  const { page } = native;
  await waitForCopy(page);
  const shown = await shownSource(page);
  assert.match(shown.start, /^data:image\/png;shown=\d+;base64,/);
  assert.ok(shown.length < PICTURE_URL.length / 4);
  await editAtEndOfFirstParagraph(page);
  await page.keyboard.type(' at dawn');
  await page.clock.runFor(500);
  await native.waitForCall('editor_save_note');
  const [first] = saved(native);
  // The picture the native side holds in the note's body is named, not sent.
  assert.ok(JSON.stringify(native.named('editor_save_note')[0].args).length < 2000);
  assert.equal(first.body.length, 3);
  assert.equal(joined(first.body, [PICTURE_URL]), `<p>Boats at dawn</p><p><img src="${PICTURE_URL}" alt="harbour.bmp"></p>`);
  // The version it was is the one the native side holds: named, not sent.
  assert.deepEqual(first.history, [{ kept: -1, title: 'Trip', date: trip.updated }]);
  // The same text as the editor's own serialization with the original in place.
  const own = await page.evaluate((original) => {
    const copy = document.querySelector('article').cloneNode(true);
    copy.querySelector('img').setAttribute('src', original);
    return copy.innerHTML;
  }, PICTURE_URL);
  assert.equal(joined(first.body, [PICTURE_URL]), own);
  // A snapshot names it too; a note the native side never had goes whole.
  await page.evaluate((body) => {
    const [held] = window.initialNotes.notes;
    const fresh = { id: 'f'.repeat(32), title: 'New', body, created: held.created, updated: held.updated };
    window.webkit.messageHandlers.save.postMessage({ notes: [{ ...held, body }, fresh], sort: 'updated' });
  }, own);
  await native.waitForCall('editor_save');
  const snapshot = native.named('editor_save')[0].args.payload;
  assert.ok(Array.isArray(snapshot.notes[0].body));
  assert.equal(joined(snapshot.notes[0].body, [PICTURE_URL]), own);
  assert.equal(snapshot.notes[1].body, own);
  await page.keyboard.press('Escape');
  await screenshot(page, 'picture-note-copy-960.png');
  await page.setViewportSize({ width: 620, height: 430 });
  await screenshot(page, 'picture-note-copy-620.png');
  assert.equal(saved(native).length, 1, 'showing the copy changed nothing to save');
  await page.focus('article img');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => document.querySelector('[data-image-preview] img').getAttribute('src')), PICTURE_URL);
  await page.click('[data-image-export]');
  await native.waitForCall('editor_export_attachment');
  assert.equal(native.named('editor_export_attachment')[0].args.url, PICTURE_URL);
  assertQuiet(native);
  await native.close();
});

test('at start-up a note holding a large picture gets its body in the frame after the rows', async () => {
  const trip = note({ title: 'Trip', body: `<p>Boats</p><p><img src="${PICTURE_URL}" alt="harbour.bmp"></p>` });
  const native = await openNotebook(browser, {
    bootstrap: notebook([trip, note()]),
    // What the mount leaves in the page before its first frame.
    before: (page) => page.addInitScript(() => {
      let mount;
      Object.defineProperty(window, '__tarnixMountEditor', {
        configurable: true,
        get: () => mount && (() => {
          mount();
          window.__afterMount = {
            rows: document.querySelectorAll('[data-notes] [data-index]').length,
            title: document.querySelector('[data-title-view]')?.textContent,
            pictures: document.querySelectorAll('article img').length,
          };
        }),
        set: (f) => { mount = f; },
      });
    }),
  });
  const { page } = native;
  await waitForCopy(page);
  assert.deepEqual(await page.evaluate(() => window.__afterMount), { rows: 2, title: 'Trip', pictures: 0 });
  assertQuiet(native);
  await native.close();
});

test('a chosen large picture: the status says it is being added, the body shows its copy, the save holds it whole', async () => {
  let release;
  const taken = new Promise((r) => { release = r; });
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
    handlers: {
      media_pick_attachment: () => ({ kind: 'file', token: 'big', name: 'Harbour.bmp', mime: 'image/bmp' }),
      media_take_file: async () => { await taken; return new Bytes([...PICTURE]); },
    },
  });
  const { page } = native;
  await page.keyboard.press('e');
  await page.keyboard.press('Control+Shift+A');
  await native.waitForCall('media_take_file');
  const status = await page.evaluate(() => document.querySelector('[data-status]').textContent);
  await screenshot(page, 'picture-being-added.png');
  release();
  assert.equal(status, 'Adding “Harbour.bmp”…');
  await waitForCopy(page);
  await page.clock.runFor(100);
  await native.waitForCall('editor_save_note');
  const own = await page.evaluate((original) => {
    const copy = document.querySelector('article').cloneNode(true);
    copy.querySelector('img').setAttribute('src', original);
    return copy.innerHTML;
  }, PICTURE_URL);
  assert.equal(saved(native)[0].body, own);
  assert.ok(own.includes(`<img src="${PICTURE_URL}" alt="Harbour.bmp">`));
  assert.equal(await page.evaluate(() => document.querySelector('[data-status]').textContent), '');
  // From then on typing saves name it; asked again, the note goes whole.
  await page.keyboard.type('y');
  await page.clock.runFor(500);
  await native.waitForCall('editor_save_note', 2);
  const typed = saved(native)[1];
  assert.ok(Array.isArray(typed.body));
  assert.ok(JSON.stringify(typed).length < 2000);
  const after = await page.evaluate((original) => {
    const copy = document.querySelector('article').cloneNode(true);
    copy.querySelector('img').setAttribute('src', original);
    return copy.innerHTML;
  }, PICTURE_URL);
  assert.notEqual(after, own);
  assert.equal(joined(typed.body, [PICTURE_URL]), after);
  await native.deliver('tarnix://save-again', { ids: [typed.id], snapshot: false });
  await native.waitForCall('editor_save_note', 3);
  assert.equal(saved(native)[2].body, after);
  assertQuiet(native);
  await native.close();
});

// A chosen picture may come with a small copy the native side made of it: the
// body shows that copy from the first frame it has the picture, and only the
// original is written and saved. A copy that is no JPEG's or PNG's data URL
// is not taken: the page makes its own.
// The native side's copy: a PNG of 270 x 180 (what a 1500 x 1000 picture's
// copy would be), drawn in a page of its own.
let nativeCopy;
const drawnCopy = async () => {
  if (nativeCopy) return nativeCopy;
  const page = await browser.newPage();
  nativeCopy = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 270;
    canvas.height = 180;
    const context = canvas.getContext('2d');
    const gradient = context.createLinearGradient(0, 0, 270, 180);
    gradient.addColorStop(0, '#3a7bd5');
    gradient.addColorStop(1, '#f4d03f');
    context.fillStyle = gradient;
    context.fillRect(0, 0, 270, 180);
    return canvas.toDataURL('image/png');
  });
  await page.close();
  return nativeCopy;
};
for (const { kind, given, taken } of [
  { kind: 'a PNG', given: drawnCopy, taken: true },
  { kind: 'an SVG', given: () => 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=', taken: false },
  { kind: 'a script address', given: () => 'javascript:alert(1)', taken: false },
]) {
  test(`a chosen picture with the native side's copy as ${kind}: ${taken ? 'shown from it at once' : 'not taken'}, only the original saved`, async () => {
    const copy = await given();
    const native = await openNotebook(browser, {
      bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
      handlers: {
        media_pick_attachment: () => ({ kind: 'file', token: 'big', name: 'Harbour.bmp', mime: 'image/bmp', copy }),
        media_take_file: () => new Bytes([...PICTURE]),
      },
    });
    const { page } = native;
    await page.keyboard.press('e');
    await page.keyboard.press('Control+Shift+A');
    // Every source the body's picture had, from the first.
    await page.evaluate(() => {
      window.shownSources = [];
      const body = document.querySelector('article');
      const note = () => {
        const source = body.querySelector('img')?.getAttribute('src');
        if (source !== undefined && source !== window.shownSources.at(-1)) window.shownSources.push(source);
      };
      new MutationObserver(note).observe(body, { subtree: true, childList: true, attributes: true });
    });
    await waitForCopy(page);
    await page.clock.runFor(100);
    await native.waitForCall('editor_save_note');
    const sources = await page.evaluate(() => window.shownSources);
    const shown = sources.at(-1);
    assert.match(shown, /^data:image\/png;shown=\d+;base64,/);
    if (taken) {
      assert.deepEqual(sources, [shown], 'the copy is the only source the body showed');
      assert.equal(shown.replace(/;shown=\d+;/, ';'), copy);
    } else {
      assert.notEqual(shown.replace(/;shown=\d+;/, ';'), await drawnCopy());
      assert.ok(!sources.some((source) => source.includes(copy.slice(copy.indexOf(',') + 1))));
    }
    const own = await page.evaluate((original) => {
      const body = document.querySelector('article').cloneNode(true);
      body.querySelector('img').setAttribute('src', original);
      return body.innerHTML;
    }, PICTURE_URL);
    assert.ok(own.includes(`<img src="${PICTURE_URL}" alt="Harbour.bmp">`));
    assert.equal(saved(native)[0].body, own);
    // A typing save names the original; the copy is still what is shown.
    await page.keyboard.type('y');
    await page.clock.runFor(500);
    await native.waitForCall('editor_save_note', 2);
    const typed = saved(native)[1];
    assert.ok(!JSON.stringify(typed).includes(';shown='));
    assert.equal(joined(typed.body, [PICTURE_URL]), await page.evaluate((original) => {
      const body = document.querySelector('article').cloneNode(true);
      body.querySelector('img').setAttribute('src', original);
      return body.innerHTML;
    }, PICTURE_URL));
    assert.equal(await page.evaluate(() => document.querySelector('article img').getAttribute('src')), shown);
    if (taken) {
      await screenshot(page, 'picture-native-copy-960.png');
      await page.setViewportSize({ width: 620, height: 430 });
      await screenshot(page, 'picture-native-copy-620.png');
    }
    assertQuiet(native);
    await native.close();
  });
}

test('a chosen picture handed over as base64 text goes into the note as that text, never read back or encoded again', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
    handlers: {
      media_pick_attachment: () => ({ kind: 'file', token: 'big', name: 'Harbour.bmp', mime: 'image/bmp' }),
      media_take_file: () => new Bytes([...PICTURE], { viaToken: true }),
    },
    // Every way the page could read the file back or encode its bytes as
    // base64 again, counted.
    before: (page) => page.addInitScript(() => {
      window.encodings = 0;
      const count = (owner, name) => {
        const original = owner[name];
        if (typeof original !== 'function') return;
        owner[name] = function counted(...args) {
          window.encodings++;
          return original.apply(this, args);
        };
      };
      count(Uint8Array.prototype, 'toBase64');
      count(FileReader.prototype, 'readAsDataURL');
      count(window, 'btoa');
      count(Blob.prototype, 'arrayBuffer');
      count(Blob.prototype, 'text');
      count(FileReader.prototype, 'readAsArrayBuffer');
    }),
  });
  const { page } = native;
  await page.keyboard.press('e');
  await page.keyboard.press('Control+Shift+A');
  await waitForCopy(page);
  await page.clock.runFor(100);
  await native.waitForCall('editor_save_note');
  assert.ok(saved(native)[0].body.includes(`<img src="${PICTURE_URL}" alt="Harbour.bmp">`));
  assert.equal(await page.evaluate(() => window.encodings), 0);
  assertQuiet(native);
  await native.close();
});

// A large file handed over as base64 text goes into the note with no more
// made of it than its first bytes (for the picture check): its whole is never
// decoded, nor made into a File.
for (const { kind, pick, inBody } of [
  {
    kind: 'a picture with the native side\'s copy',
    pick: async () => ({ kind: 'file', token: 'big', name: 'Harbour.bmp', mime: 'image/bmp', copy: await drawnCopy() }),
    inBody: `<img src="${PICTURE_URL}" alt="Harbour.bmp">`,
  },
  {
    kind: 'a document',
    pick: async () => ({ kind: 'file', token: 'big', name: 'Plan.pdf', mime: 'application/pdf' }),
    inBody: `href="data:application/pdf;base64,${PICTURE.toString('base64')}" data-attachment="Plan.pdf"`,
  },
]) {
  test(`${kind} handed over as base64 text goes in undecoded`, async () => {
    const picked = await pick();
    const native = await openNotebook(browser, {
      bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
      handlers: {
        media_pick_attachment: () => picked,
        media_take_file: () => new Bytes([...PICTURE], { viaToken: true }),
      },
      before: (page) => page.addInitScript(() => {
        window.decoded = [];
        const counted = (owner, name) => {
          const original = owner[name];
          if (typeof original !== 'function') return;
          owner[name] = function decoding(text, ...rest) {
            window.decoded.push(`${name} of ${String(text).length}`);
            return original.call(this, text, ...rest);
          };
        };
        counted(window, 'atob');
        counted(Uint8Array, 'fromBase64');
        const OwnFile = window.File;
        window.File = class File extends OwnFile {
          constructor(...args) {
            super(...args);
            window.decoded.push('a File');
          }
        };
      }),
    });
    const { page } = native;
    await page.keyboard.press('e');
    await page.keyboard.press('Control+Shift+A');
    await native.waitForCall('media_take_file');
    for (let i = 0; i < 100 && native.named('editor_save_note').length === 0; i++) {
      await page.clock.runFor(100);
      await new Promise((r) => setTimeout(r, 10));
    }
    await native.waitForCall('editor_save_note');
    assert.ok(saved(native)[0].body.includes(inBody));
    // The picture check's first bytes at most: 16 characters of text.
    const decoded = await page.evaluate(() => window.decoded);
    assert.deepEqual(decoded.filter((what) => what === 'a File' || Number(what.split(' of ')[1]) > 16), []);
    assertQuiet(native);
    await native.close();
  });
}

test('a chosen large picture is saved once it is decoded and drawn, never in the frames before', async () => {
  const copy = await drawnCopy();
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
    handlers: {
      media_pick_attachment: () => ({ kind: 'file', token: 'big', name: 'Harbour.bmp', mime: 'image/bmp', copy }),
      media_take_file: () => new Bytes([...PICTURE], { viaToken: true }),
    },
    // Pictures' decodes are held until the test lets them go.
    before: (page) => page.addInitScript(() => {
      const decode = HTMLImageElement.prototype.decode;
      window.heldDecodes = [];
      HTMLImageElement.prototype.decode = function held() {
        return new Promise((resolve, reject) => window.heldDecodes.push(() => decode.call(this).then(resolve, reject)));
      };
    }),
  });
  const { page } = native;
  await page.keyboard.press('e');
  await page.keyboard.press('Control+Shift+A');
  await waitForCopy(page);
  // Frames are drawn (each seen by a resize observer, as the page sees them).
  const frame = () => page.evaluate(() => new Promise((resolve) => {
    const observer = new ResizeObserver(() => { observer.disconnect(); resolve(); });
    observer.observe(document.documentElement);
  }));
  // Fewer than the 500 ms after which typing saves go out.
  for (let i = 0; i < 4; i++) {
    await page.clock.runFor(50);
    await frame();
  }
  assert.equal(native.named('editor_save_note').length, 0, 'no save while the picture is not decoded');
  assert.ok(await page.evaluate(() => window.heldDecodes.length) > 0);
  await page.evaluate(() => window.heldDecodes.splice(0).forEach((go) => go()));
  await page.clock.runFor(100);
  await native.waitForCall('editor_save_note');
  assert.ok(saved(native)[0].body.includes(`<img src="${PICTURE_URL}" alt="Harbour.bmp">`));
  assertQuiet(native);
  await native.close();
});

// The number of the copy the body shows for the picture `alt`, once it shows one.
// An RGB PNG, each pixel from `pixel(x, y)`.
const png = (width, height, pixel) => {
  const chunk = (type, data) => {
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(8 + typed.length);
    out.writeUInt32BE(data.length, 0);
    typed.copy(out, 4);
    out.writeUInt32BE(crc32(typed), 4 + typed.length);
    return out;
  };
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), y * (width * 3 + 1) + 1 + x * 3);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
};
// A photo-like PNG of noise (megabytes of data), and a small copy of it as
// the native side would answer it.
let seed = 1;
const noise = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;
const STORED_URL = `data:image/png;base64,${png(1400, 1000, () => [noise(), noise(), noise()]).toString('base64')}`;
const HELD_COPY_URL = `data:image/png;base64,${png(504, 360, (x, y) => [x & 255, y & 255, 120]).toString('base64')}`;
const sha256 = (text) => createHash('sha256').update(text).digest('hex');
// Records every time the page gives the stored picture's original to an
// image of the document, by property, attribute or an image put in the page:
// the ways the web view would read and decode it.
const watchOriginals = (page) => page.addInitScript((start) => {
  window.originalsGiven = [];
  const original = (value) => typeof value === 'string' && value.startsWith(start);
  const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    ...src,
    set(value) {
      if (original(value)) window.originalsGiven.push('property');
      src.set.call(this, value);
    },
  });
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function set(name, value) {
    if (this instanceof HTMLImageElement && this.ownerDocument === document && String(name).toLowerCase() === 'src' &&
      original(value)) window.originalsGiven.push('attribute');
    return setAttribute.call(this, name, value);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes' && original(record.oldValue)) window.originalsGiven.push('shown');
      for (const node of record.addedNodes) {
        const images = node instanceof Element ? [...(node.matches('img') ? [node] : []), ...node.querySelectorAll('img')] : [];
        if (images.some((img) => original(img.getAttribute('src')))) window.originalsGiven.push('shown');
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'], attributeOldValue: true });
}, STORED_URL.slice(0, 200));

for (const { held, answer } of [
  { held: true, answer: () => HELD_COPY_URL },
  { held: false, answer: () => null },
  { held: false, answer: () => 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=' },
]) {
  const what = held ? 'shown from the copy the native side holds, the original never given to an image'
    : `the native side answering ${answer() === null ? 'null' : 'no picture'}: the page makes its own copy`;
  test(`a stored large picture: ${what}; only the original is saved`, async () => {
    const trip = note({ title: 'Trip', body: `<p>Boats</p><p><img src="${STORED_URL}" alt="harbour.png"></p>` });
    const given = hold();
    const native = await openNotebook(browser, {
      bootstrap: notebook([trip, note()]),
      before: watchOriginals,
      handlers: { media_held_picture_copy: async () => { await given.promise; return answer(); } },
    });
    const { page } = native;
    // Asked for by the note's id and the name its saves give the picture.
    const asked = await native.waitForCall('media_held_picture_copy');
    assert.deepEqual(asked.args, { id: trip.id, length: STORED_URL.length, sha256: sha256(STORED_URL) });
    // Until the answer, a blank stand-in takes the picture's place.
    assert.match((await shownSource(page)).start, /^data:image\/gif;waiting=\d+;base64,/);
    given.release();
    await waitForCopy(page);
    const shown = await page.evaluate(() => document.querySelector('article img').getAttribute('src'));
    assert.match(shown, /^data:image\/png;shown=\d+;base64,/);
    assert.ok(shown.length < STORED_URL.length / 4);
    const givenOriginals = await page.evaluate(() => window.originalsGiven);
    if (held) {
      assert.equal(shown.replace(/;shown=\d+;/, ';'), HELD_COPY_URL);
      assert.deepEqual(givenOriginals, [], 'the original is never given to an image');
      await screenshot(page, 'picture-held-copy-960.png');
      await page.setViewportSize({ width: 620, height: 430 });
      await screenshot(page, 'picture-held-copy-620.png');
    } else {
      assert.notEqual(shown.replace(/;shown=\d+;/, ';'), HELD_COPY_URL);
      assert.deepEqual(givenOriginals, ['property'], 'the page decoded the original once, for its own copy');
    }
    // Typing: the save names the original; the picture is still shown from its copy.
    await editAtEndOfFirstParagraph(page);
    await page.keyboard.type(' at dawn');
    await page.clock.runFor(500);
    await native.waitForCall('editor_save_note');
    const [typed] = saved(native);
    assert.ok(!JSON.stringify(typed).includes(';shown=') && !JSON.stringify(typed).includes(';waiting='));
    assert.deepEqual(typed.body.filter((piece) => typeof piece !== 'string'),
      [{ length: STORED_URL.length, sha256: sha256(STORED_URL) }]);
    assert.equal(joined(typed.body, [STORED_URL]), `<p>Boats at dawn</p><p><img src="${STORED_URL}" alt="harbour.png"></p>`);
    assert.equal(await page.evaluate(() => document.querySelector('article img').getAttribute('src')), shown);
    assert.equal(native.named('media_held_picture_copy').length, 1, 'asked once');
    assertQuiet(native);
    await native.close();
  });
}

test('a large picture a pull brings is shown from the copy the native side holds', async () => {
  const other = note({ title: 'Other' });
  const native = await openNotebook(browser, {
    bootstrap: notebook([other]),
    before: watchOriginals,
    handlers: { media_held_picture_copy: () => HELD_COPY_URL },
  });
  const { page } = native;
  const pulled = note({ title: 'Pulled', body: `<p>From the laptop</p><p><img src="${STORED_URL}" alt="pulled.png"></p>`,
    updated: other.updated + 60000 });
  await native.deliver('tarnix://rpc', { id: 1, method: 'applySyncedNotes', args: [pulled, other] });
  await native.waitForCall('editor_rpc_reply');
  await openRow(page, 'Pulled');
  const asked = await native.waitForCall('media_held_picture_copy');
  assert.deepEqual(asked.args, { id: pulled.id, length: STORED_URL.length, sha256: sha256(STORED_URL) });
  await waitForCopy(page);
  const shown = await page.evaluate(() => document.querySelector('article img').getAttribute('src'));
  assert.equal(shown.replace(/;shown=\d+;/, ';'), HELD_COPY_URL);
  assert.deepEqual(await page.evaluate(() => window.originalsGiven), []);
  assertQuiet(native);
  await native.close();
});

const copyNumber = async (page, alt) => {
  for (let i = 0; i < 600; i++) {
    const source = await page.evaluate((name) => document.querySelector(`article img[alt="${name}"]`)?.getAttribute('src')?.slice(0, 64) ?? '', alt);
    const found = /;shown=(\d+);/.exec(source);
    if (found) return Number(found[1]);
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`${alt} was not shown from a copy`);
};
const openRow = (page, title) => page.evaluate((name) => [...document.querySelectorAll('[data-notes] [data-index]')]
  .find((row) => row.querySelector('.note-row-title')?.textContent === name).click(), title);

test('a picture\'s copy is kept while its note is open or in the row window, and dropped once it is neither', async () => {
  const trips = [1, 2, 3].map((n) => note({
    title: `Trip ${n}`,
    body: `<p>Harbour word${n}</p><p><img src="data:image/bmp;base64,${bmp(700 + n, 500).toString('base64')}" alt="trip${n}.bmp"></p>`,
  }));
  const native = await openNotebook(browser, { bootstrap: notebook(trips) });
  const { page } = native;
  const first = await copyNumber(page, 'trip1.bmp');
  await openRow(page, 'Trip 2');
  const second = await copyNumber(page, 'trip2.bmp');
  // Both rows are in the row window: the first note's copy is still there.
  await openRow(page, 'Trip 1');
  assert.equal(await copyNumber(page, 'trip1.bmp'), first);
  // A search leaves only the third note's row; opening it drops the others' copies.
  await page.fill('input[type=search]', 'word3');
  await openRow(page, 'Trip 3');
  const third = await copyNumber(page, 'trip3.bmp');
  await page.fill('input[type=search]', '');
  await openRow(page, 'Trip 1');
  const again = await copyNumber(page, 'trip1.bmp');
  assert.ok(again > Math.max(first, second, third), `a new copy (${again}) for the note shown again`);
  // The note that was open when they went keeps its copy.
  await openRow(page, 'Trip 3');
  assert.equal(await copyNumber(page, 'trip3.bmp'), third);
  assertQuiet(native);
  await native.close();
});

test('a search for text found only in a picture\'s data finds nothing', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'Trip', body: `<p>Boats</p><p><img src="${PICTURE_URL}" alt="a.bmp"></p>` }),
      note({ title: 'Other', body: '<p>Words</p>' })]),
  });
  const { page } = native;
  // A run of the picture's base64 that no text of either note holds.
  const inData = PICTURE_URL.slice(5000, 5012);
  await page.fill('input[type=search]', inData);
  assert.equal(await page.evaluate(() => document.querySelector('[data-notes]').textContent), 'No matching notes');
  await page.fill('input[type=search]', 'boats');
  assert.equal(await page.evaluate(() => document.querySelectorAll('[data-notes] [data-index]').length), 1);
  assertQuiet(native);
  await native.close();
});

test('data in text stays text and data in an attribute is never text', async () => {
  const data = 'data:image/png;base64,QUJDREVGR0hJ';
  const native = await openNotebook(browser, {
    bootstrap: notebook([
      note({ title: 'Attribute', body: `<p>one</p><p><img src="${data} inside" alt="x"><img src='${data}'></p>` }),
      note({ title: 'Quoted text', body: `<p>x="${data} zebra" #stripes</p>` }),
      note({ title: 'Plain text', body: `<p>${data.toUpperCase()} giraffe</p>` }),
    ]),
  });
  const { page } = native;
  const rows = () => page.evaluate(() => document.querySelectorAll('[data-notes] [data-index]').length);
  const cases = [
    ['inside', 0], ['QUJDREVGR0hJ', 0], ['zebra', 1], ['giraffe', 1], ['#stripes', 1], ['x="', 1], ['one', 1],
  ];
  for (const [query, count] of cases) {
    await page.fill('input[type=search]', query);
    assert.equal(await rows(), count, query);
  }
  assertQuiet(native);
  await native.close();
});

// The name of a picture (its UTF-8 length and SHA-256) is made a slice at a
// time: recorded here, each long text the page's TextEncoder is given and
// each long input of the web view's digest.
const NAME_SLICE = 256 * 1024;
const watchEncoding = (page) => page.addInitScript(() => {
  window.encoded = [];
  const record = (what, length) => { if (length >= 64 * 1024) window.encoded.push({ what, length }); };
  const { encode, encodeInto } = TextEncoder.prototype;
  TextEncoder.prototype.encode = function spiedEncode(text) {
    record('encode', String(text).length);
    return encode.call(this, text);
  };
  TextEncoder.prototype.encodeInto = function spiedEncodeInto(text, into) {
    record('encodeInto', String(text).length);
    return encodeInto.call(this, text, into);
  };
  const { digest } = SubtleCrypto.prototype;
  SubtleCrypto.prototype.digest = function spiedDigest(algorithm, data) {
    record('digest', data.byteLength);
    return digest.call(this, algorithm, data);
  };
});
// Not ASCII, with a character of two UTF-16 units across the end of a slice.
const NOT_ASCII_URL = `${STORED_URL.slice(0, NAME_SLICE - 1)}😀é€${STORED_URL.slice(NAME_SLICE - 1, 1600 * 1024)}`;
for (const [kind, url] of [['ASCII', STORED_URL], ['not ASCII', NOT_ASCII_URL]]) {
  test(`a stored picture's name (${kind}) is its whole text's UTF-8 length and SHA-256, made a slice per step`, async () => {
    const trip = note({ title: 'Trip', body: `<p>Boats</p><p><img src="${url}" alt="harbour.png"></p>` });
    const native = await openNotebook(browser, {
      bootstrap: notebook([trip, note()]),
      before: watchEncoding,
      handlers: { media_held_picture_copy: () => null },
    });
    const { page } = native;
    const asked = await native.waitForCall('media_held_picture_copy');
    assert.deepEqual(asked.args, { id: trip.id, length: Buffer.byteLength(url), sha256: sha256(url) });
    const encoded = await page.evaluate(() => window.encoded);
    assert.ok(encoded.length >= Math.floor(url.length / NAME_SLICE), `${encoded.length} steps`);
    for (const step of encoded) {
      assert.equal(step.what, 'encodeInto', 'no whole encoding or digest of the text in one step');
      assert.ok(step.length <= NAME_SLICE, `${step.length} characters in one step`);
    }
    assert.equal(encoded.reduce((sum, step) => sum + step.length, 0), url.length);
    assertQuiet(native);
    await native.close();
  });
}

// Records each call of a string method or a regular expression on a text
// longer than `longer` while window.watchReads is set: the page reading a
// large note's whole body.
const watchReads = (page, longer) => page.addInitScript((limit) => {
  window.reads = [];
  window.watchReads = false;
  const wrap = (proto, names, textOf) => {
    for (const name of names) {
      const original = proto[name];
      proto[name] = function spied(...args) {
        const text = textOf(this, args);
        if (window.watchReads && typeof text === 'string' && text.length > limit) window.reads.push(`${name} ${new Error().stack.split('\n').slice(2, 5).join(' /')}`);
        return original.apply(this, args);
      };
    }
  };
  wrap(String.prototype, ['indexOf', 'lastIndexOf', 'includes', 'startsWith', 'endsWith', 'slice', 'substring',
    'substr', 'split', 'replace', 'replaceAll', 'match', 'matchAll', 'search', 'charCodeAt', 'charAt', 'at',
    'codePointAt', 'trim', 'toLowerCase', 'concat', 'localeCompare', 'normalize'], (self) => String(self));
  wrap(RegExp.prototype, ['exec', 'test'], (_self, args) => args[0]);
}, longer);

test('a typing save in a note with a large picture names the picture without reading the body whole', async () => {
  const trip = note({ title: 'Trip', body: `<p>Boats</p><p><img src="${STORED_URL}" alt="harbour.png"></p>` });
  const native = await openNotebook(browser, {
    bootstrap: notebook([trip, note()]),
    before: (page) => watchReads(page, STORED_URL.length + 20),
    handlers: { media_held_picture_copy: () => HELD_COPY_URL },
  });
  const { page } = native;
  await native.waitForCall('media_held_picture_copy');
  await waitForCopy(page);
  await editAtEndOfFirstParagraph(page);
  await page.evaluate(() => { window.watchReads = true; });
  for (const typed of [' at dawn', ' and dusk']) {
    await page.keyboard.type(typed);
    await page.clock.runFor(500);
  }
  await native.waitForCall('editor_save_note', 2);
  const reads = await page.evaluate(() => { window.watchReads = false; return window.reads; });
  assert.deepEqual(reads, [], 'the body is never searched or sliced whole');
  // Leaving the editor with nothing changed since: no save.
  await page.keyboard.press('Escape');
  await page.clock.runFor(500);
  const typed = saved(native);
  assert.equal(typed.length, 2);
  for (const [i, text] of ['Boats at dawn', 'Boats at dawn and dusk'].entries()) {
    assert.deepEqual(typed[i].body.filter((piece) => typeof piece !== 'string'),
      [{ length: STORED_URL.length, sha256: sha256(STORED_URL) }]);
    assert.equal(joined(typed[i].body, [STORED_URL]), `<p>${text}</p><p><img src="${STORED_URL}" alt="harbour.png"></p>`);
  }
  assertQuiet(native);
  await native.close();
});
