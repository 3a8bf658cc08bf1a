// The video recorder dialog on the fake, with a recorder present.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, notebook, note, startMediaServer, CommandError, screenshot,
} from './harness.mjs';

let browser;
let media;
before(async () => {
  browser = await launchBrowser();
  media = await startMediaServer();
});
after(async () => {
  await browser?.close();
  await media?.close();
});

const id = (n) => n.toString(16).padStart(32, '0');
const withRecorder = (notes) => ({ ...notebook(notes), canRecordVideo: true });

// The dialog as the user meets it.
const dialogState = (page) => page.evaluate(() => {
  const d = document.querySelector('[data-record]');
  const toggle = d.querySelector('[data-record-toggle]');
  const active = document.activeElement;
  return {
    open: d.open,
    recording: d.classList.contains('recording'),
    status: d.querySelector('[data-record-status]').textContent,
    toggle: `${toggle.querySelector('span').textContent}|${toggle.getAttribute('aria-label')}|${toggle.disabled ? 'off' : 'on'}`,
    focus: active?.hasAttribute('data-record-cancel') ? 'cancel' : active?.hasAttribute('data-record-toggle') ? 'toggle'
      : active?.matches('[data-notes] [data-index]') ? `row ${active.dataset.index}`
        : active?.hasAttribute('data-record-video') ? 'record button' : active?.localName,
    preview: d.querySelector('[data-record-preview]').hasAttribute('src'),
  };
});
const cameraFrame = (page, hue) => page.evaluate((h) => {
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 180;
  const g = canvas.getContext('2d');
  const gradient = g.createLinearGradient(0, 0, 320, 180);
  gradient.addColorStop(0, `hsl(${h} 70% 45%)`);
  gradient.addColorStop(1, `hsl(${h + 60} 70% 25%)`);
  g.fillStyle = gradient;
  g.fillRect(0, 0, 320, 180);
  g.fillStyle = '#fff';
  g.beginPath();
  g.arc(160, 80, 34, 0, Math.PI * 2);
  g.fill();
  g.fillRect(110, 120, 100, 60);
  return canvas.toDataURL('image/jpeg', 0.8);
}, hue);
const noteCount = (page) => page.evaluate(() => document.querySelectorAll('[data-notes] [data-index]').length);

test('recording from the keyboard: open, start, keep, discard and the saving guard', async () => {
  const stops = [];
  const native = await openNotebook(browser, {
    media,
    bootstrap: withRecorder([note({ title: 'Plain', body: '<p>x</p>' })]),
    handlers: {
      record_open: () => null,
      record_start: () => null,
      record_stop: ({ keep }) => { stops.push(keep); return null; },
    },
  });
  const { page } = native;
  const recordButton = await page.evaluate(() => {
    const b = document.querySelector('[data-record-video]');
    return [b.hidden, b.querySelector('kbd').textContent, b.getAttribute('aria-keyshortcuts')];
  });
  assert.deepEqual(recordButton, [false, 'Ctrl Shift R', 'Control+Shift+R']);

  // Opening focuses Cancel; the first frame enables the toggle and focuses it.
  await page.focus('[data-notes] [data-index="0"]');
  await page.keyboard.press('Control+Shift+R');
  await native.waitForCall('record_open');
  assert.deepEqual(await dialogState(page), { open: true, recording: false, status: 'Starting camera…',
    toggle: '● Record|Start recording|off', focus: 'cancel', preview: false });
  await page.keyboard.press('ArrowRight');
  assert.equal((await dialogState(page)).focus, 'cancel', 'a disabled toggle leaves focus on Cancel');
  await native.deliver('tarnix://media', { kind: 'record-preview', frame: 'data:image/png;base64,iVBORw0KGgo=' });
  assert.equal((await dialogState(page)).preview, false, 'only JPEG frames are shown');
  await native.deliver('tarnix://media', { kind: 'record-preview', frame: await cameraFrame(page, 200) });
  assert.deepEqual(await dialogState(page), { open: true, recording: false,
    status: 'Press Space to start recording. Esc closes.', toggle: '● Record|Start recording|on', focus: 'toggle', preview: true });
  await screenshot(page, 'recorder-ready-960x650.png');
  await page.keyboard.press('ArrowLeft');
  assert.equal((await dialogState(page)).focus, 'cancel');
  await page.keyboard.press('ArrowDown');
  assert.equal((await dialogState(page)).focus, 'toggle');

  // Space starts; the ticker runs every 250 ms on the page's clock.
  await page.keyboard.press(' ');
  await native.waitForCall('record_start');
  await page.waitForFunction(() => document.querySelector('[data-record]').classList.contains('recording'));
  assert.deepEqual(await dialogState(page), { open: true, recording: true,
    status: 'Recording 0:00 · Space to stop · Esc to discard', toggle: '■ Stop|Stop recording|on', focus: 'toggle', preview: true });
  await page.clock.runFor(1250);
  assert.equal((await dialogState(page)).status, 'Recording 0:01 · Space to stop · Esc to discard');
  await page.clock.runFor(62 * 60 * 1000);
  assert.equal((await dialogState(page)).status, 'Recording 1:02:01 · Space to stop · Esc to discard');
  await screenshot(page, 'recorder-recording-960x650.png');
  // Shortcuts of the page stay off while the dialog is open.
  await page.keyboard.press('Control+k');
  assert.equal(await page.evaluate(() => document.querySelector('.note-search input') === document.activeElement), false);

  // Space again stops and keeps; the dialog waits for the stored video.
  await page.keyboard.press(' ');
  await native.waitForCall('record_stop');
  assert.deepEqual(stops, [true]);
  assert.deepEqual(await dialogState(page), { open: true, recording: false, status: 'Encrypting the recording…',
    toggle: '● Record|Start recording|off', focus: 'cancel', preview: true });
  await page.keyboard.press('Escape');
  assert.equal((await dialogState(page)).open, true, 'Esc does not close while saving');
  await page.clock.runFor(1000);
  assert.equal((await dialogState(page)).status, 'Encrypting the recording…', 'no ticker after stopping');
  await native.deliver('tarnix://media', { kind: 'recorded',
    info: { id: id(0xc1), name: 'Recording 2026-11-26 23.04.webm', mime: 'video/webm', size: 4096 } });
  assert.equal((await dialogState(page)).open, false);
  assert.equal(await noteCount(page), 2);
  const made = await page.evaluate(() => ({
    caption: document.querySelector('[data-video-note] small').textContent,
    title: document.querySelector('[data-title-view]').textContent,
    focus: document.activeElement === document.querySelector('[data-video-note] video'),
    status: document.querySelector('[data-status]').textContent,
  }));
  assert.match(made.caption, /^Recording /);
  assert.equal(made.title, 'Recording 2026-11-26 23.04');
  assert.equal(made.focus, true, 'the new note’s player has focus');
  assert.equal(made.status, 'Video note created. Press E to add a description and #tags.');
  await native.waitForCall('editor_save');
  const saved = native.named('editor_save').at(-1).args.payload.notes.at(-1);
  assert.deepEqual(saved.video, { id: id(0xc1), name: 'Recording 2026-11-26 23.04.webm', size: 4096, type: 'video/webm' });

  // Reopen from the footer button, start and press Esc: discarded, no note, focus back on the button.
  await page.focus('[data-record-video]');
  await page.keyboard.press('Enter');
  await native.waitForCall('record_open', 2);
  assert.equal((await dialogState(page)).preview, false, 'the old frame is gone');
  await native.deliver('tarnix://media', { kind: 'record-preview', frame: await cameraFrame(page, 20) });
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('[data-record]').classList.contains('recording'));
  await page.keyboard.press('Escape');
  assert.deepEqual(stops, [true, false]);
  assert.deepEqual(await dialogState(page), { open: false, recording: false,
    status: 'Recording 0:00 · Space to stop · Esc to discard', toggle: '● Record|Start recording|off',
    focus: 'record button', preview: false });
  assert.equal(await noteCount(page), 2);

  // Esc while saving keeps the dialog; "record-discarded" then explains; Cancel closes.
  await page.keyboard.press('Control+Shift+R');
  await native.deliver('tarnix://media', { kind: 'record-preview', frame: await cameraFrame(page, 120) });
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('[data-record]').classList.contains('recording'));
  await page.keyboard.press(' ');
  await page.keyboard.press('Escape');
  assert.equal((await dialogState(page)).open, true);
  await native.deliver('tarnix://media', { kind: 'record-discarded' });
  assert.deepEqual(await dialogState(page), { open: true, recording: false,
    status: 'Nothing was recorded. Close and try again.', toggle: '● Record|Start recording|off', focus: 'cancel', preview: true });
  await page.keyboard.press('Enter');
  assert.equal((await dialogState(page)).open, false);
  assert.deepEqual(stops, [true, false, true, false]);
  assert.equal(await noteCount(page), 2);
  assertQuiet(native);
  await native.close();
});

test('native failures end in the error state; only closing leaves it', async () => {
  const cases = [
    // [what fails, native reply, text shown]
    ['open', new CommandError('The camera is in use.'), 'The camera is in use.'],
    ['open', new CommandError(''), 'Could not open the camera.'],
    ['start', new CommandError('Disk full.'), 'Disk full.'],
    ['start', new CommandError(''), 'Could not start recording.'],
    ['event', { kind: 'record-error', message: 'The camera was unplugged.' }, 'The camera was unplugged.'],
  ];
  for (const [what, reply, text] of cases) {
    const native = await openNotebook(browser, {
      bootstrap: withRecorder([note({ title: 'Plain', body: '<p>x</p>' })]),
      handlers: {
        record_open: () => (what === 'open' ? reply : null),
        record_start: () => (what === 'start' ? reply : null),
      },
    });
    const { page } = native;
    await page.focus('[data-notes] [data-index="0"]');
    await page.evaluate(() => window.notebookOpenRecorder());
    await native.waitForCall('record_open');
    if (what !== 'open') {
      await native.deliver('tarnix://media', { kind: 'record-preview', frame: await cameraFrame(page, 40) });
      if (what === 'start') {
        await page.keyboard.press(' ');
        await native.waitForCall('record_start');
      } else {
        await native.deliver('tarnix://media', reply);
      }
    }
    await page.waitForFunction((t) => document.querySelector('[data-record-status]').textContent === t, text);
    const state = await dialogState(page);
    assert.equal(state.toggle, '● Record|Start recording|off', what);
    assert.equal(state.open, true, what);
    // Frames keep arriving but the state stays; Space does nothing.
    await native.deliver('tarnix://media', { kind: 'record-preview', frame: await cameraFrame(page, 80) });
    await page.keyboard.press(' ');
    assert.equal((await dialogState(page)).status, text, what);
    await page.keyboard.press('Escape');
    const closed = await dialogState(page);
    assert.deepEqual([closed.open, closed.focus], [false, 'row 0'], what);
    await native.waitForCall('record_stop');
    assert.equal(native.named('record_stop').length, 1, what);
    assertQuiet(native);
    await native.close();
  }
});

test('a recording kept after Cancel still becomes a note; record events are ignored while closed', async () => {
  const native = await openNotebook(browser, {
    media,
    bootstrap: withRecorder([note({ title: 'Plain', body: '<p>x</p>' })]),
    handlers: { record_open: () => null, record_start: () => null, record_stop: () => null,
      media_status: () => [] },
    viewport: { width: 620, height: 430 },
  });
  const { page } = native;
  await page.keyboard.press('e');
  await page.keyboard.type('draft words');
  await page.keyboard.press('Control+Shift+R');
  await native.waitForCall('record_open');
  assert.equal(await page.evaluate(() => document.querySelector('[data-done]').hidden), true, 'opening ends editing');
  await native.waitForCall('editor_save_note');
  assert.equal(native.named('editor_save_note').at(-1).args.payload.note.body, '<p>draft wordsx</p>');
  await native.deliver('tarnix://media', { kind: 'record-preview', frame: await cameraFrame(page, 260) });
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('[data-record]').classList.contains('recording'));
  await screenshot(page, 'recorder-recording-620x430.png');
  await page.keyboard.press(' ');
  await page.click('[data-record-cancel]');
  const state = await dialogState(page);
  assert.deepEqual([state.open, state.focus], [false, 'article'], 'focus goes back to the body it left');
  await native.waitForCall('record_stop');
  assert.deepEqual(native.named('record_stop').map((c) => c.args.keep), [true], 'Cancel while saving discards nothing');
  for (const kind of ['record-preview', 'record-error', 'record-discarded']) {
    await native.deliver('tarnix://media', { kind, frame: await cameraFrame(page, 0), message: 'late' });
  }
  assert.equal((await dialogState(page)).open, false);
  await native.deliver('tarnix://media', { kind: 'recorded', info: { id: id(0xc2), name: 'Recording.webm', mime: 'video/webm', size: 10 } });
  assert.equal(await noteCount(page), 2);
  assert.equal(await page.evaluate(() => document.querySelector('[data-title-view]').textContent), 'Recording');
  assertQuiet(native);
  await native.close();
});

test('without a recorder, without the bridge or in the launch draft the recorder stays away', async () => {
  const cases = [
    ['no recorder', { bootstrap: notebook([note({ title: 'Plain' })]) }],
    ['no bridge', { bootstrap: withRecorder([note({ title: 'Plain' })]), before: (page) => page.addInitScript(() => {
      Object.defineProperty(window, 'notebookMedia', { get: () => undefined, set: () => {}, configurable: false });
    }) }],
    ['launch draft', { bootstrap: { ...withRecorder([]), launchDraft: true } }],
  ];
  for (const [name, options] of cases) {
    const native = await openNotebook(browser, { ...options, handlers: { record_open: () => null } });
    const { page } = native;
    assert.equal(await page.evaluate(() => document.querySelector('[data-record-video]').hidden), true, name);
    await page.keyboard.press('Control+Shift+R');
    await page.evaluate(() => window.notebookOpenRecorder?.());
    assert.equal(await page.evaluate(() => document.querySelector('[data-record]').open), false, name);
    assert.equal(native.named('record_open').length, 0, name);
    assertQuiet(native);
    await native.close();
  }
});
