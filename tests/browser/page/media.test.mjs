// Files and video notes through the native media commands, on the fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, notebook, note, startMediaServer, Bytes, CommandError, hold,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const status = (page) => page.evaluate(() => document.querySelector('[data-status]').textContent);
const PNG = [137, 80, 78, 71, 13, 10, 26, 10];
const id = (n) => n.toString(16).padStart(32, '0');

test('picked files: images, attachments, refusals', async () => {
  const picks = [
    [{ kind: 'file', token: 'png', name: 'Beach.png', mime: 'image/png' }, /<img src="data:image\/png;base64,iVBORw0KGgo=" alt="Beach.png">/],
    [{ kind: 'file', token: 'pdf', name: 'Plan.pdf', mime: 'application/pdf' }, /<a href="data:application\/pdf;base64,iVBORw0KGgo=" data-attachment="Plan.pdf">↳ Plan.pdf<\/a>/],
    [{ kind: 'file', token: 'svg', name: 'Logo.svg', mime: 'image/svg+xml' }, /data-attachment="Logo.svg">↳ Logo.svg<\/a>/],
    [new CommandError('Attachments other than videos must be 24 MB or smaller.'), null],
    [{ kind: 'file', token: 'gone', name: 'x.txt', mime: 'text/plain' }, null],
    [{ kind: 'none' }, null],
  ];
  let next = 0;
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
    handlers: {
      media_pick_attachment: () => picks[next++][0],
      media_take_file: ({ token }) => (token === 'gone' ? new CommandError('The attachment is no longer available.') : new Bytes(PNG)),
    },
  });
  const { page } = native;
  await page.keyboard.press('e');
  const statuses = [];
  for (let i = 0; i < picks.length; i++) {
    const before = await page.evaluate(() => document.querySelector('article').innerHTML);
    await page.keyboard.press('Control+Shift+A');
    await native.waitForCall('media_pick_attachment', i + 1);
    if (picks[i][1]) {
      await page.waitForFunction((b) => document.querySelector('article').innerHTML !== b, before);
      assert.match(await page.evaluate(() => document.querySelector('article').innerHTML), picks[i][1]);
    } else {
      await native.waitForCall('media_pick_attachment', i + 1);
      await new Promise((r) => setTimeout(r, 50));
      assert.equal(await page.evaluate(() => document.querySelector('article').innerHTML), before);
    }
    statuses.push(await status(page));
  }
  assert.deepEqual(statuses.slice(3), ['Attachments other than videos must be 24 MB or smaller.',
    'The attachment is no longer available.', 'The attachment is no longer available.']);
  await native.waitForCall('editor_save_note', 3);
  assert.equal(native.named('editor_save_note').length, 3, 'each inserted file is saved at once');
  assertQuiet(native);
  await native.close();
});

test('a file named as a picture that is not one is refused, picked or dropped, and nothing is saved', async () => {
  const notPicture = [...new TextEncoder().encode('%PDF-1.7 this is no picture at all')];
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
    handlers: {
      media_pick_attachment: () => ({ kind: 'file', token: 'fake', name: 'Photo.jpg', mime: 'image/jpeg' }),
      // Handed over as bytes, then as base64 text (as a large file is).
      media_take_file: () => new Bytes(notPicture, { viaToken: native.named('media_take_file').length > 1 }),
    },
  });
  const { page } = native;
  await page.keyboard.press('e');
  const body = () => page.evaluate(() => document.querySelector('article').innerHTML);
  const before = await body();
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => { document.querySelector('[data-status]').textContent = ''; });
    await page.keyboard.press('Control+Shift+A');
    await page.waitForFunction(() => document.querySelector('[data-status]').textContent === 'Could not read the attachment.');
    assert.equal(await body(), before);
  }
  assert.equal(native.named('media_take_file').length, 2);
  // Dropped into the body by the web view, with the type its name gives.
  await page.evaluate(() => { document.querySelector('[data-status]').textContent = ''; });
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'Scan.png', { type: 'image/png' }));
    document.querySelector('article').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, notPicture);
  await page.waitForFunction(() => document.querySelector('[data-status]').textContent === 'Could not read the attachment.');
  assert.equal(await body(), before);
  assert.equal(native.named('editor_save_note').length, 0, 'nothing is saved');
  assertQuiet(native);
  await native.close();
});

test('staged videos become video notes; progress, Esc cancel and the probe', async () => {
  const media = await startMediaServer();
  let native;
  try {
    const ingest = [];
    native = await openNotebook(browser, {
      media,
      bootstrap: notebook([note({ title: 'Plain', body: '<p>x</p>' })]),
      handlers: {
        media_ingest_staged: ({ token }) => {
          const held = hold();
          ingest.push({ token, held });
          return held.promise;
        },
        media_pick_video: () => ({ token: 2, names: ['Clip.final.mp4', 'Second'] }),
      },
    });
    const { page } = native;
    await page.clock.resume();
    // Two staged videos: a count label, progress, two notes with the second open.
    await page.keyboard.press('Control+Shift+N');
    await native.waitForCall('media_ingest_staged');
    assert.equal(await status(page), 'Encrypting 2 videos… Press Esc to cancel.');
    await native.deliver('tarnix://media', { kind: 'ingest', done: 1, total: 3 });
    assert.equal(await status(page), 'Encrypting 2 videos… 33% · Press Esc to cancel.');
    await page.keyboard.press('Control+Shift+N');
    ingest[0].held.release([
      { id: id(0xa1), name: 'Clip.final.mp4', mime: 'video/mp4', size: 10 },
      { id: id(0xa2), name: 'Second', mime: 'not a type', size: 20 },
    ]);
    await native.waitForCall('editor_save');
    // Checked once the ingest's save is in: a pick the second press asked for would have come before it.
    assert.equal(native.named('media_pick_video').length, 1, 'no second pick while an ingest runs');
    const snapshot = native.named('editor_save').at(-1).args.payload.notes;
    assert.deepEqual(snapshot.slice(1).map((n) => [n.title, n.video]), [
      ['Clip.final', { id: id(0xa1), name: 'Clip.final.mp4', size: 10, type: 'video/mp4' }],
      ['Second', { id: id(0xa2), name: 'Second', size: 20 }],
    ]);
    assert.equal(await page.evaluate(() => document.querySelector('[data-title-view]').textContent), 'Second');
    assert.equal(await status(page), 'Video note created. Press E to add a description and #tags.');
    // The probe reads duration, size and a poster from the served clip.
    await native.waitForCall('editor_save_note', 2);
    const probed = native.named('editor_save_note').map((c) => c.args.payload.note.video);
    for (const video of probed) {
      assert.ok(Math.abs(video.duration - 2000) < 300, `duration ${video.duration}`);
      assert.equal(video.width, 160);
      assert.match(video.poster, /^data:image\/jpeg/);
    }
    assert.match(await page.evaluate(() => document.querySelector('.note-row-video').textContent), /▶ 0:02/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.note-row-video img').length), 0);
    await native.deliver('tarnix://media', { kind: 'prefs', showVideoPreviews: true });
    assert.equal(await page.evaluate(() => document.querySelectorAll('.note-row-video img').length), 2);
    await native.deliver('tarnix://media', { kind: 'prefs', showVideoPreviews: false });
    assert.equal(await page.evaluate(() => document.querySelectorAll('.note-row-video img').length), 0);
    // A dropped video: Esc cancels the ingest and ends nothing else.
    await page.click('[data-notes] [data-index="0"]');
    await page.keyboard.press('e');
    await native.deliver('tarnix://media', { kind: 'dropped', token: 3, names: ['One.webm'], x: 1, y: 1 });
    await native.waitForCall('media_ingest_staged', 2);
    assert.deepEqual(ingest.map((i) => i.token), [2, 3], 'the native numeric tokens reach the ingest');
    assert.equal(await status(page), 'Encrypting “One.webm”… Press Esc to cancel.');
    await page.keyboard.press('Escape');
    await native.waitForCall('media_cancel_ingest');
    ingest[1].held.release(new CommandError('Video import canceled.'));
    await page.waitForFunction(() => document.querySelector('[data-status]').textContent === 'Video import canceled.');
    // An upload event for a player without focus changes nothing.
    await native.deliver('tarnix://media', { kind: 'upload', id: id(0xa1), progress: 0.5 });
    assert.equal(await status(page), 'Video import canceled.');
    await native.deliver('tarnix://media', { kind: 'upload-failed', message: 'Upload failed.' });
    assert.equal(await status(page), 'Upload failed.');
    assertQuiet(native);
  } finally {
    // Closed whatever happened above: an open server keeps the test process alive.
    await native?.close();
    await media.close();
  }
});

test('a pasted video goes to the native clipboard reader', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
    handlers: { media_stage_clipboard: () => null },
  });
  const { page } = native;
  await page.keyboard.press('e');
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(4)], 'clip.webm', { type: 'video/webm' }));
    document.querySelector('article').dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
  });
  await native.waitForCall('media_stage_clipboard');
  await page.waitForFunction(() => document.querySelector('[data-status]').textContent !== '');
  assert.equal(await status(page), 'Copy the video file in File Explorer, then paste it.');
  assert.equal(await page.evaluate(() => document.querySelector('article').innerHTML), '<p>x</p>');
  assertQuiet(native);
  await native.close();
});

test('the video pane plays from the media base with keys of its own', async () => {
  const media = await startMediaServer();
  let native;
  try {
    const video = { id: id(0xb1), name: 'clip.webm', size: 1000, duration: 2000 };
    native = await openNotebook(browser, {
      media,
      bootstrap: notebook([note({ title: 'Clip', body: '<p>about</p>', video }),
        note({ title: 'Inline', updated: 0, body: `<p>x</p><video data-media="${id(0xb2)}" data-name="old.webm"></video>` })]),
      handlers: {
        media_status: ({ ids }) => ids.map((i) => ({ id: i, state: 'local', progress: 0 })),
        media_export: () => new CommandError(''),
      },
    });
    const { page } = native;
    await page.clock.resume();
    const pane = () => page.evaluate(() => {
      const v = document.querySelector('[data-video-note] video');
      return {
        hidden: document.querySelector('[data-video-note]').hidden,
        src: v?.getAttribute('src'), controls: v?.controls, tab: v?.tabIndex,
        caption: document.querySelector('[data-video-note] small')?.textContent,
        bodyVideos: document.querySelectorAll('article video').length,
      };
    });
    assert.deepEqual(await pane(), { hidden: false, src: `${media.base}${id(0xb1)}`, controls: false, tab: 0,
      caption: 'clip.webm · 0:02 · 1.0 KB', bodyVideos: 0 });
    await page.waitForFunction(() => document.querySelector('[data-video-note] video').readyState >= 1);
    // Space on the focused row plays and pauses.
    await page.focus('[data-notes] [data-index="0"]');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => !document.querySelector('[data-video-note] video').paused);
    await native.waitForCall('media_set_playing');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('[data-video-note] video').paused);
    // Focus explains the video; ArrowRight seeks, clamped; the save key exports.
    await page.focus('[data-video-note] video');
    await page.waitForFunction(() => document.querySelector('[data-status]').textContent.startsWith('Video stored'));
    assert.equal(await status(page), 'Video stored encrypted on this device. Space play or pause · ← → seek 5 s · F full screen · Ctrl+S Save Video….');
    // Upload progress reaches the status line for the focused player's video only.
    await native.deliver('tarnix://media', { kind: 'upload', id: id(0xb1), progress: 0.425 });
    assert.equal(await status(page), 'Uploading encrypted video 43%.');
    await native.deliver('tarnix://media', { kind: 'upload', id: id(0xb2), progress: 0.9 });
    assert.equal(await status(page), 'Uploading encrypted video 43%.');
    await page.keyboard.press('ArrowRight');
    assert.ok(await page.evaluate(() => { const v = document.querySelector('[data-video-note] video'); return v.currentTime === v.duration; }));
    await page.keyboard.press('Control+s');
    await native.waitForCall('media_export');
    await page.waitForFunction(() => document.querySelector('[data-status]').textContent === 'Could not save the video.');
    // An inline reference plays while reading and goes back to its stored form while editing.
    await page.click('[data-notes] [data-index="1"]');
    assert.equal((await pane()).hidden, true);
    assert.equal(await page.evaluate(() => document.querySelector('article video').getAttribute('src')), `${media.base}${id(0xb2)}`);
    await page.keyboard.press('e');
    assert.deepEqual(await page.evaluate(() => {
      const v = document.querySelector('article video');
      return [v.hasAttribute('src'), v.hasAttribute('controls'), v.hasAttribute('tabindex')];
    }), [false, false, false]);
    assertQuiet(native);
  } finally {
    // Closed whatever happened above: an open server keeps the test process alive.
    await native?.close();
    await media.close();
  }
});

test('a picture the web view withholds comes from the native clipboard reader', async () => {
  const cases = [
    // [native reply, body after, status after]
    [new Bytes([...PNG, 1, 2, 3]), /^<p>x<img src="data:image\/png;base64,iVBORw0KGgoBAgM=" alt="image.png"><\/p>$/, ''],
    [null, /^<p>x<\/p>$/, ''],
  ];
  for (const [reply, body, text] of cases) {
    const native = await openNotebook(browser, {
      bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
      handlers: { media_stage_clipboard: () => reply },
    });
    const { page } = native;
    await page.keyboard.press('e');
    await page.keyboard.press('End');
    await page.evaluate(() => {
      document.querySelector('article').dispatchEvent(new ClipboardEvent('paste', {
        clipboardData: new DataTransfer(), bubbles: true, cancelable: true }));
    });
    await native.waitForCall('media_stage_clipboard');
    if (reply !== null) {
      await page.waitForFunction((t) => document.querySelector('[data-status]').textContent === t &&
        (t !== '' || document.querySelector('article img')), text, { timeout: 20000 });
    }
    assert.match(await page.evaluate(() => document.querySelector('article').innerHTML), body);
    assert.equal(await status(page), text);
    if (reply instanceof Bytes) await native.waitForCall('editor_save_note');
    assert.equal(native.named('editor_save_note').length, reply instanceof Bytes ? 1 : 0);
    assertQuiet(native);
    await native.close();
  }
  // Leaving the note while the native side reads: nothing goes in.
  const held = hold();
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' }), note({ title: 'B', body: '<p>y</p>' })]),
    handlers: { media_stage_clipboard: () => held.promise },
  });
  const { page } = native;
  await page.keyboard.press('e');
  await page.evaluate(() => {
    document.querySelector('article').dispatchEvent(new ClipboardEvent('paste', {
      clipboardData: new DataTransfer(), bubbles: true, cancelable: true }));
  });
  await native.waitForCall('media_stage_clipboard');
  await page.keyboard.press('Escape');
  held.release(new Bytes(PNG));
  await page.waitForFunction(() => document.querySelector('[data-status]').textContent !== '');
  assert.equal(await status(page), 'Attachment canceled. Return to the note and try again.');
  assert.equal(await page.evaluate(() => document.querySelector('article img')), null);
  assertQuiet(native);
  await native.close();
});

test('a dropped file the web view hands over without contents is taken from the native side', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'A', body: '<p>x</p>' })]),
    handlers: {
      media_take_file: () => new Bytes(PNG),
      media_ingest_staged: () => [],
    },
  });
  const { page } = native;
  const body = () => page.evaluate(() => document.querySelector('article').innerHTML);
  const images = () => page.evaluate(() => document.querySelectorAll('article img').length);
  // Just after the text "x" of the body, as it lies while editing.
  const point = {};
  const measure = async () => Object.assign(point, await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('article p'));
    const r = range.getBoundingClientRect();
    return { x: r.right + 2, y: r.top + r.height / 2 };
  }));
  await measure();
  const dropped = (fields) => native.deliver('tarnix://media', { kind: 'dropped-file', token: 7, name: 'Beach.png',
    mime: 'image/png', size: PNG.length, ...point, ...fields });
  const domDrop = () => page.evaluate(({ x, y, bytes }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'Beach.png', { type: 'image/png' }));
    document.querySelector('article').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, clientX: x,
      clientY: y, bubbles: true, cancelable: true }));
  }, { ...point, bytes: PNG });

  // Outside editing nothing is taken.
  await dropped({});
  assert.equal(native.named('media_take_file').length, 0);
  await page.keyboard.press('e');
  await page.keyboard.press('Control+Home');
  await measure();
  // Too large: refused before the bytes are asked for.
  await dropped({ size: 25164801 });
  assert.equal(await status(page), 'Attachments other than videos must be 24 MB or smaller.');
  assert.equal(native.named('media_take_file').length, 0);
  // The native road: the bytes by token (a number), inserted at the drop point.
  await dropped({});
  await native.waitForCall('media_take_file');
  assert.equal(native.named('media_take_file')[0].args.token, 7);
  await page.waitForFunction(() => document.querySelectorAll('article img').length === 1);
  assert.equal(await body(), '<p>x<img src="data:image/png;base64,iVBORw0KGgo=" alt="Beach.png"></p>');
  await native.waitForCall('editor_save_note');
  // Both roads for one drop, in either order: one image.
  const dragEnter = () => page.evaluate(() => document.querySelector('article').dispatchEvent(
    new DragEvent('dragenter', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true })));
  await dragEnter();
  await domDrop();
  await page.waitForFunction(() => document.querySelectorAll('article img').length === 2);
  await dropped({});
  await dragEnter();
  await dropped({});
  await domDrop();
  await page.waitForFunction(() => document.querySelectorAll('article img').length === 3);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(await images(), 3);
  await native.waitForCall('media_take_file', 2);
  assert.equal(native.named('media_take_file').length, 2);
  // Native staging tokens are numbers: a dropped video becomes a note.
  await native.deliver('tarnix://media', { kind: 'dropped', token: 9, names: ['One.webm'], x: 1, y: 1 });
  await native.waitForCall('media_ingest_staged');
  assert.equal(native.named('media_ingest_staged')[0].args.token, 9);
  assertQuiet(native);
  await native.close();
});
