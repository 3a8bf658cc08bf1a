// The page bridge: subscriptions, start-up, messages, the media interface,
// events and the answers to the native side's editor calls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, defaultBootstrap, notebook, note, hold, CommandError, Bytes,
  startMediaServer, START_TIME, screenshot,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const EVENTS = ['tarnix://media', 'tarnix://status', 'tarnix://sync-progress', 'tarnix://restore-draft-focus',
  'tarnix://reload-editor', 'tarnix://dialog-notice', 'tarnix://rpc', 'tarnix://save-again', 'tarnix://vault-full'];

const statusText = (page) => page.evaluate(() => document.querySelector('[data-status]')?.textContent ?? null);
const mounted = (page) => page.evaluate(() => document.querySelector('[data-variant="Library"]').children.length > 0);

test('subscribes to its events in order before asking for the start-up data, then mounts and reports ready', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note()]) });
  // The dialog layer's own subscription is not the bridge's.
  const names = native.calls.filter((c) => c.args?.event !== 'tarnix://dialog').map((c) => c.name);
  assert.deepEqual(names.slice(0, EVENTS.length + 2),
    [...EVENTS.map(() => 'plugin:event|listen'), 'bootstrap_editor', 'editor_ready']);
  assert.deepEqual(native.listens.filter((e) => e !== 'tarnix://dialog'), EVENTS);
  assert.equal(await mounted(native.page), true);
  assertQuiet(native);
  await native.close();
});

test('a rejected start-up gives no mount and no ready call', async () => {
  const native = await openNotebook(browser, {
    handlers: { bootstrap_editor: () => new CommandError('no vault') },
    waitForMount: false,
  });
  await native.waitForCall('bootstrap_editor');
  await native.page.clock.runFor(100);
  assert.equal(await mounted(native.page), false);
  assert.equal(native.named('editor_ready').length, 0);
  assertQuiet(native);
  await native.close();
});

test('without the page interface nothing is installed and no command is called', async () => {
  const native = await openNotebook(browser, {
    withInterface: false,
    before: (page) => page.addInitScript(() => { window.webkit = { marker: 1 }; }),
  });
  const state = await native.page.evaluate(() => ({
    webkit: JSON.stringify(window.webkit), media: 'notebookMedia' in window,
    library: document.querySelector('[data-variant="Library"]').children.length,
  }));
  assert.deepEqual(state, { webkit: '{"marker":1}', media: false, library: 0 });
  assert.equal(native.calls.length, 0);
  assertQuiet(native);
  await native.close();
});

test('status texts that arrive before the mount show after it, only the last one', async () => {
  const held = hold();
  const native = await openNotebook(browser, {
    handlers: { bootstrap_editor: () => held.promise },
    waitForMount: false,
  });
  await native.waitForCall('bootstrap_editor');
  await native.deliver('tarnix://status', 'first');
  await native.deliver('tarnix://status', 'second');
  assert.equal(await statusText(native.page), null);
  held.release(notebook([note()]));
  await native.waitForCall('editor_ready');
  assert.equal(await statusText(native.page), 'second');
  assertQuiet(native);
  await native.close();
});

test('a status text cut at the window edge stays readable whole as the line title', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note()]) });
  const { page } = native;
  await page.setViewportSize({ width: 620, height: 430 });
  const line = () => page.evaluate(() => {
    const out = document.querySelector('[data-status]');
    return { text: out.textContent, title: out.title, cut: out.scrollWidth > out.clientWidth };
  });
  const failed = 'Evernote import failed: Could not parse Evernote export: This file is not an Evernote export.';
  const cases = [
    ['tarnix://dialog-notice', { kind: 'import_error', message: failed }, failed],
    // A bucket that cannot be reached, as a sync run reports it.
    ['tarnix://status', 'S3 / R2 sync error: Could not connect to 127.0.0.1:9000: Connection refused',
      'S3 / R2 sync error: Could not connect to 127.0.0.1:9000: Connection refused'],
  ];
  for (const [event, payload, text] of cases) {
    await native.deliver(event, payload);
    assert.deepEqual(await line(), { text, title: text, cut: true }, event);
  }
  await screenshot(page, 'notebook-status-cut-620.png');
  // The editor's own status texts carry their title too.
  const upload = 'The encrypted video could not be uploaded to the bucket; it stays on this device and is retried later.';
  await page.evaluate((m) => window.notebookMediaEvent({ kind: 'upload-failed', message: m }), upload);
  assert.deepEqual(await line(), { text: upload, title: upload, cut: true });
  assertQuiet(native);
  await native.close();
});

test('events: accepted payloads act, others are ignored without a trace', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note()]) });
  const { page } = native;
  const cases = [
    { event: 'tarnix://status', payload: 'Saved locally', status: 'Saved locally' },
    { event: 'tarnix://status', payload: 42, status: 'Saved locally' },
    { event: 'tarnix://dialog-notice', payload: { kind: 'import_error', message: '' }, status: 'Saved locally' },
    { event: 'tarnix://dialog-notice', payload: { kind: 'import_error', message: 'Import failed' }, status: 'Import failed' },
    { event: 'tarnix://dialog-notice', payload: { kind: 'export_error', message: 17 }, status: '17' },
    { event: 'tarnix://dialog-notice', payload: 'text', status: '17' },
  ];
  for (const c of cases) {
    await native.deliver(c.event, c.payload);
    assert.equal(await statusText(page), c.status, JSON.stringify(c));
  }
  assert.ok(!(await page.evaluate(() => document.body.textContent.includes('import_error'))));

  await native.deliver('tarnix://sync-progress', { hasSync: true });
  assert.deepEqual(await page.evaluate(() => ({
    hasSync: window.notebookHasSync,
    indicator: document.querySelector('[data-sync-progress]').hidden,
    edit: document.querySelector('[data-edit]').disabled,
  })), { hasSync: true, indicator: true, edit: false });
  await native.deliver('tarnix://sync-progress', { hasSync: 1, syncing: true, blockEditing: true });
  assert.deepEqual(await page.evaluate(() => ({
    indicator: document.querySelector('[data-sync-progress]').hidden,
    edit: document.querySelector('[data-edit]').disabled,
  })), { indicator: false, edit: true });
  await native.deliver('tarnix://sync-progress', null);
  await native.deliver('tarnix://sync-progress', { hasSync: false, syncing: false });
  assert.deepEqual(await page.evaluate(() => ({
    hasSync: window.notebookHasSync,
    indicator: document.querySelector('[data-sync-progress]').hidden,
    edit: document.querySelector('[data-edit]').disabled,
  })), { hasSync: false, indicator: true, edit: false });

  await page.evaluate(() => {
    window.__seen = [];
    window.notebookMediaEvent = (p) => window.__seen.push(['media', p]);
    window.notebookRestoreDraftFocus = () => window.__seen.push(['restore']);
  });
  await native.deliver('tarnix://media', null);
  await native.deliver('tarnix://media', 'x');
  await native.deliver('tarnix://media', { kind: 'prefs', showVideoPreviews: true });
  await native.deliver('tarnix://restore-draft-focus', 5);
  assert.deepEqual(await page.evaluate(() => window.__seen),
    [['media', { kind: 'prefs', showVideoPreviews: true }], ['restore']]);
  // A vault-full notice needs its message; anything else says a batch was written.
  const notice = () => page.evaluate(() => {
    const box = document.querySelector('[data-vault-full]');
    return box.hidden ? null : box.querySelector('[data-vault-full-message]').textContent;
  });
  for (const [payload, shown] of [[{ title: 'The vault is full', message: 'Free 2 MB' }, 'Free 2 MB'],
    [{ title: 'x', message: 3 }, null], [{ message: 'No title' }, 'No title'], ['text', null]]) {
    await native.deliver('tarnix://vault-full', payload);
    assert.equal(await notice(), shown, JSON.stringify(payload));
  }
  assertQuiet(native);
  await native.close();
});

test('reload-editor loads the page anew and subscribes again once', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note()]) });
  const navigated = native.page.waitForEvent('load');
  await native.deliver('tarnix://reload-editor', null);
  await navigated;
  await native.waitForCall('editor_ready', 2);
  assert.equal(native.named('plugin:event|listen').filter((c) => c.args.event !== 'tarnix://dialog').length, 2 * EVENTS.length);
  assert.equal(native.named('bootstrap_editor').length, 2);
  assertQuiet(native);
  await native.close();
});

async function rpc(native, request) {
  const before = native.named('editor_rpc_reply').length;
  await native.deliver('tarnix://rpc', request);
  const reply = await native.waitForCall('editor_rpc_reply', before + 1);
  return reply.args;
}

test('editor calls are answered by the entry points, with fixed answers when they are missing', async () => {
  const held = hold();
  const native = await openNotebook(browser, { handlers: { bootstrap_editor: () => held.promise }, waitForMount: false });
  await native.waitForCall('bootstrap_editor');
  // Before the mount no entry point exists.
  const missing = [
    ['canReload', undefined, false], ['beginPull', undefined, false], ['applySyncedNotes', [], false],
    ['applyBackgroundSyncedNotes', [], { status: 'failed' }], ['pendingEdits', undefined, null],
    ['draftNote', undefined, null], ['setClosing', true, true], ['migrateLegacy', { legacyNotes: [] }, null],
    ['somethingElse', undefined, null],
  ];
  let id = 1;
  for (const [method, args, expected] of missing) {
    const reply = await rpc(native, { id, method, args });
    assert.deepEqual(reply, { id, result: expected }, method);
    id++;
  }
  held.release(notebook([note()]));
  await native.waitForCall('editor_ready');
  const { page } = native;
  await page.evaluate(() => {
    window.__args = [];
    window.notebookCanReload = () => 'yes';
    window.notebookBeginPull = () => 0;
    window.notebookApplySyncedNotes = (a) => { window.__args.push(a); return 1; };
    window.notebookApplyBackgroundSyncedNotes = () => undefined;
    window.notebookPendingEdits = () => ({ notes: [], sort: 'title' });
    window.notebookDraftNote = () => { throw new Error('draft broke'); };
    window.notebookSetClosing = (flag) => { window.__args.push(['closing', flag]); };
    window.notebookMigrateLegacy = (notes, date) => JSON.stringify({ notes, date });
  });
  const defined = [
    [{ method: 'canReload' }, true],
    [{ method: 'beginPull' }, false],
    [{ method: 'applySyncedNotes', args: { notes: [1] } }, true],
    [{ method: 'applyBackgroundSyncedNotes', args: {} }, { status: 'failed' }],
    [{ method: 'pendingEdits' }, { notes: [], sort: 'title' }],
    [{ method: 'draftNote' }, null],
    [{ method: 'setClosing', args: 'x' }, true],
    [{ method: 'migrateLegacy', args: { legacyNotes: ['<p>a</p>'], legacyDate: 0 } },
      JSON.stringify({ notes: ['<p>a</p>'], date: START_TIME })],
    [{ method: 'migrateLegacy', args: { legacyNotes: ['b'] } }, JSON.stringify({ notes: ['b'], date: START_TIME })],
    [{ method: 'migrateLegacy', args: { legacyNotes: ['c'], legacyDate: '1234' } }, JSON.stringify({ notes: ['c'], date: 1234 })],
    [{ method: 'migrateLegacy', args: { legacyNotes: 'c' } }, null],
  ];
  for (const [request, expected] of defined) {
    const reply = await rpc(native, { id, ...request });
    assert.deepEqual(reply, { id, result: expected }, JSON.stringify(request));
    id++;
  }
  assert.deepEqual(await page.evaluate(() => window.__args), [{ notes: [1] }, ['closing', true]]);
  // The closing call carries id 0 and is answered too.
  assert.deepEqual(await rpc(native, { id: 0, method: 'setClosing', args: false }), { id: 0, result: true });
  // An id that is not a number gets no answer at all.
  const count = native.named('editor_rpc_reply').length;
  await native.deliver('tarnix://rpc', { id: '7', method: 'canReload' });
  await native.deliver('tarnix://rpc', { method: 'canReload' });
  await native.deliver('tarnix://rpc', null);
  await native.deliver('tarnix://rpc', { id: 99, method: 'canReload' });
  // Replies come in the order of the requests: once the one for id 99 is in,
  // any reply to the ones before it is in too.
  for (let n = count + 1; (await native.waitForCall('editor_rpc_reply', n)).args.id !== 99; n++);
  assert.equal(native.named('editor_rpc_reply').length, count + 1);
  assertQuiet(native);
  await native.close();
});

test('a failed reply or ready call is ignored', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note()]),
    handlers: { editor_ready: () => new CommandError('gone'), editor_rpc_reply: () => new CommandError('late') },
  });
  await rpc(native, { id: 3, method: 'canReload' });
  assertQuiet(native);
  await native.close();
});

test('messages become commands, failures show their texts, malformed messages call nothing', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note()]),
    handlers: {
      editor_save: () => new CommandError('disk full'),
      editor_save_note: () => null,
      editor_export_attachment: () => new CommandError('cancelled'),
      editor_open_link: () => new CommandError('Links must use http or https'),
      editor_open_library: () => new CommandError('no'),
    },
  });
  const { page } = native;
  const post = (name, payload) => page.evaluate(([n, p]) => window.webkit.messageHandlers[n].postMessage(p), [name, payload]);
  const settle = () => page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  const start = native.calls.length;

  assert.equal(await post('save', { notes: [], sort: 'updated' }), undefined);
  await native.waitForCall('editor_save');
  await settle();
  assert.equal(await statusText(page), 'Could not save notes.');
  await post('saveNote', { note: { id: 'a' }, sort: 'title' });
  await post('attachment', { name: 'a.pdf' });
  await post('attachment', { name: 3, url: 'data:,' });
  await post('attachment', 'x');
  await post('openLink', { url: 'https://example.invalid' });
  await post('openLink', 'https://example.invalid/');
  await post('attachment', { name: 'a.pdf', url: 'data:application/pdf;base64,AAAA' });
  await native.waitForCall('editor_export_attachment');
  await settle();
  assert.equal(await statusText(page), 'Could not save attachment');
  await page.evaluate(() => { window.__restored = 0; window.notebookRestoreDraftFocus = () => { window.__restored++; }; });
  await post('openLibrary', { note: null });
  await native.waitForCall('editor_open_library');
  await settle();
  assert.equal(await page.evaluate(() => window.__restored), 1);
  assert.equal(await statusText(page), 'no');
  const made = native.calls.slice(start).map((c) => [c.name, c.args]);
  // After the failed save the page's next save carries the whole notebook.
  const whole = await page.evaluate(() => JSON.parse(JSON.stringify(window.notebookSnapshot())));
  assert.deepEqual(made, [
    ['editor_save', { payload: { notes: [], sort: 'updated' } }],
    ['editor_save', { payload: whole }],
    ['editor_open_link', { url: 'https://example.invalid/' }],
    ['editor_export_attachment', { name: 'a.pdf', url: 'data:application/pdf;base64,AAAA' }],
    ['editor_open_library', { payload: { note: null } }],
  ]);
  assert.equal(await statusText(page), 'no');
  assertQuiet(native);
  await native.close();
});

test('a failed save leaves the page unsaved until a whole notebook gets through, and says so', async () => {
  const replies = { editor_save_note: [new CommandError('the body did not arrive')], editor_save: [new CommandError('busy')] };
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ id: 'a', title: 'Kept' })]),
    handlers: {
      editor_save_note: () => replies.editor_save_note.shift() ?? null,
      editor_save: () => replies.editor_save.shift() ?? null,
    },
  });
  const { page } = native;
  const post = (name, payload) => page.evaluate(([n, p]) => window.webkit.messageHandlers[n].postMessage(p), [name, payload]);
  const settle = () => page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  const whole = () => page.evaluate(() => JSON.parse(JSON.stringify(window.notebookSnapshot())));
  let id = 1;

  await post('saveNote', { note: await page.evaluate(() => window.notebookSnapshot().notes[0]), sort: 'updated' });
  await native.waitForCall('editor_save_note');
  await settle();
  assert.equal(await statusText(page), 'Could not save notes.');
  // The native side wrote what it had; that is not what the page holds.
  await native.deliver('tarnix://status', 'Saved locally');
  assert.equal(await statusText(page), 'Could not save notes.');
  // Closing or locking now is told about the whole notebook, not "nothing pending".
  assert.deepEqual(await rpc(native, { id, method: 'pendingEdits' }), { id: id++, result: await whole() });
  // The next save goes as a full snapshot; it fails too, and is tried again after a pause.
  await post('saveNote', { note: { id: 'a' }, sort: 'updated' });
  await native.waitForCall('editor_save');
  await settle();
  assert.equal(native.named('editor_save_note').length, 1);
  assert.equal(await statusText(page), 'Could not save notes.');
  await page.clock.runFor(1900);
  assert.equal(native.named('editor_save').length, 1);
  await page.clock.runFor(100);
  await native.waitForCall('editor_save', 2);
  assert.deepEqual(native.named('editor_save')[1].args, { payload: await whole() });
  await settle();
  await native.deliver('tarnix://status', 'Saved locally');
  assert.equal(await statusText(page), 'Saved locally');
  assert.deepEqual(await rpc(native, { id, method: 'pendingEdits' }), { id, result: null });
  // Saved again: single notes go as single notes.
  await post('saveNote', { note: { id: 'a' }, sort: 'updated' });
  await native.waitForCall('editor_save_note', 2);
  assertQuiet(native);
  await native.close();
});

test('the answer for pending edits waits for the saves on their way', async () => {
  const held = hold();
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ id: 'a' })]),
    handlers: { editor_save_note: () => held.promise },
  });
  const { page } = native;
  await page.evaluate(() => {
    const [a] = window.notebookSnapshot().notes;
    a.title = 'A1';
    window.webkit.messageHandlers.saveNote.postMessage({ note: a, sort: 'updated' });
  });
  await native.waitForCall('editor_save_note');
  const before = native.named('editor_rpc_reply').length;
  await native.deliver('tarnix://rpc', { id: 5, method: 'pendingEdits' });
  for (let i = 0; i < 20; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  assert.equal(native.named('editor_rpc_reply').length, before, 'answered before the save on its way was taken');
  held.release(null);
  const reply = await native.waitForCall('editor_rpc_reply', before + 1);
  assert.deepEqual(reply.args, { id: 5, result: null });
  assertQuiet(native);
  await native.close();
});

test('start-up globals follow the start-up data', async () => {
  const native = await openNotebook(browser, {
    before: (page) => page.addInitScript(() => {
      window.initialNotes = { stale: true };
      window.notebookDeviceName = 'Kept';
      window.notebookSelectedNoteID = 'stale';
    }),
    bootstrap: { platform: '', launchDraft: 0, initialSyncing: null, hasSync: 'yes', showVideoPreviews: true,
      canRecordVideo: false, locale: 'de-DE', dateLocale: null },
  });
  const globals = await native.page.evaluate(() => ({
    platform: window.notebookPlatform, launchDraft: window.notebookLaunchDraft,
    selected: 'notebookSelectedNoteID' in window, syncing: window.notebookInitialSyncing,
    hasSync: window.notebookHasSync, previews: window.notebookShowVideoPreviews, record: window.notebookCanRecordVideo,
    device: window.notebookDeviceName, locale: window.notebookLocale, dateLocale: 'notebookDateLocale' in window,
    initialNotes: 'initialNotes' in window,
  }));
  assert.deepEqual(globals, {
    platform: 'macos', launchDraft: false, selected: false, syncing: false, hasSync: true, previews: true,
    record: false, device: 'Kept', locale: 'de-DE', dateLocale: false, initialNotes: false,
  });
  assertQuiet(native);
  await native.close();
});

test('the media interface maps to the media commands', async () => {
  const media = await startMediaServer();
  const native = await openNotebook(browser, {
    media,
    bootstrap: notebook([note()]),
    handlers: {
      media_take_file: ({ token }) => {
        if (token === 'ok') return new Bytes([1, 2, 255]);
        if (token === 'text') return new Bytes([1, 2, 255, 7], { viaToken: true });
        return new CommandError('The attachment is no longer available.');
      },
      media_cancel_ingest: () => new CommandError('none'),
      media_stage_clipboard: () => new CommandError('no clipboard'),
      media_set_playing: () => new CommandError('x'),
      record_stop: () => new CommandError('x'),
      media_status: ({ ids }) => ids.map((id) => ({ id, state: 'local', progress: 0 })),
      media_pick_attachment: () => ({ kind: 'none' }),
      media_export: () => new CommandError('Could not write the file'),
    },
  });
  const { page } = native;
  const results = await page.evaluate(async () => {
    const m = window.notebookMedia;
    const settle = async (p) => { try { return { ok: await p }; } catch (e) { return { error: e }; } };
    // A file handed over: as bytes, or as its base64 text, decoded when asked.
    const taken = async (token) => {
      const file = await m.takeFile(token);
      return { size: file.size, base64: file.base64, head: [...file.head(2)], bytes: [...file.bytes()] };
    };
    return {
      url: m.url('0123456789abcdef0123456789abcdef'),
      bytes: await taken('ok'),
      text: await taken('text'),
      gone: await settle(m.takeFile('gone')),
      cancel: await settle(m.cancel()),
      clipboard: await settle(m.stageClipboard()),
      playing: await settle(m.setPlaying('a', true)),
      stop: await settle(m.recordStop(false)),
      status: await settle(m.status(['a'])),
      pick: await settle(m.pick()),
      exported: await settle(m.exportVideo('a')),
    };
  });
  assert.deepEqual(results, {
    url: `${media.base}0123456789abcdef0123456789abcdef`,
    bytes: { size: 3, base64: null, head: [1, 2], bytes: [1, 2, 255] },
    text: { size: 4, base64: 'AQL/Bw==', head: [1, 2], bytes: [1, 2, 255, 7] },
    gone: { error: 'The attachment is no longer available.' },
    cancel: { ok: undefined },
    clipboard: { ok: null },
    playing: { ok: undefined },
    stop: { ok: undefined },
    status: { ok: [{ id: 'a', state: 'local', progress: 0 }] },
    pick: { ok: { kind: 'none' } },
    exported: { error: 'Could not write the file' },
  });
  const args = native.calls.filter((c) => c.name.startsWith('media_') || c.name.startsWith('record_'))
    .map((c) => [c.name, c.args]);
  assert.deepEqual(args, [
    ['media_take_file', { token: 'ok' }], ['media_take_file', { token: 'text' }], ['media_take_file', { token: 'gone' }], ['media_cancel_ingest', {}],
    ['media_stage_clipboard', {}], ['media_set_playing', { id: 'a', playing: true }], ['record_stop', { keep: false }],
    ['media_status', { ids: ['a'] }], ['media_pick_attachment', {}], ['media_export', { id: 'a' }],
  ]);
  // A video plays from the media base under the page's policy.
  await page.clock.resume();
  const loaded = await page.evaluate((src) => new Promise((resolve) => {
    const video = document.createElement('video');
    video.muted = true;
    video.crossOrigin = 'anonymous';
    video.addEventListener('loadedmetadata', () => resolve(video.duration > 0));
    video.addEventListener('error', () => resolve(`error ${video.error?.code}`));
    video.src = src;
    document.body.append(video);
  }), `${media.base}0123456789abcdef0123456789abcdef`);
  assert.equal(loaded, true);
  assert.ok(media.requests.length > 0);
  assertQuiet(native);
  await native.close();
  await media.close();
});

test('without a media base the media address follows the platform', async () => {
  for (const [platform, expected] of [['windows', 'http://tarnix-media.localhost/abc'], ['', 'tarnix-media://localhost/abc'],
    ['linux', 'tarnix-media://localhost/abc']]) {
    const native = await openNotebook(browser, { bootstrap: defaultBootstrap({ platform }) });
    assert.equal(await native.page.evaluate(() => window.notebookMedia.url('abc')), expected, platform);
    assertQuiet(native);
    await native.close();
  }
});

// A save names the large versions the native side holds (from the start-up
// data or the note's last save) instead of sending them again; asked to, it
// sends them whole.
test('saves name the large versions the native side holds and send them whole when asked', async () => {
  const picture = (text) => `<p>${text}</p><p><img src="data:image/png;base64,${'A'.repeat(40000)}" alt="a.png"></p>`;
  const held = note({ title: 'Trip', body: picture('third'), updated: START_TIME, device: 'Laptop',
    history: [{ title: 'Trip', body: picture('second'), date: START_TIME - 1000 },
      { title: 'Trip', body: '<p>small</p>', date: START_TIME - 2000, device: 'Desk' }] });
  const native = await openNotebook(browser, { bootstrap: notebook([held, note()]) });
  const { page } = native;
  const saves = () => native.named('editor_save_note').map((c) => c.args.payload.note.history);
  // The edit puts the note's text as it was in front of its history.
  await page.evaluate(() => {
    const n = window.initialNotes.notes[0];
    window.__edited = { ...n, body: '<p>fourth</p>', updated: n.updated + 5,
      history: [{ title: n.title, body: n.body, date: n.updated, device: n.device }, ...n.history] };
    window.webkit.messageHandlers.saveNote.postMessage({ note: window.__edited, sort: 'updated' });
  });
  await native.waitForCall('editor_save_note');
  const small = { title: 'Trip', body: '<p>small</p>', date: START_TIME - 2000, device: 'Desk' };
  assert.deepEqual(saves()[0], [
    { kept: -1, title: 'Trip', date: START_TIME, device: 'Laptop' },
    { kept: 0, title: 'Trip', date: START_TIME - 1000 },
    small,
  ]);
  // A large version made on the page goes whole once, then by name.
  await page.evaluate(() => {
    const e = window.__edited;
    e.history.unshift({ title: 'Trip', body: e.body + '<p>' + 'x'.repeat(40000) + '</p>', date: e.updated });
    window.webkit.messageHandlers.saveNote.postMessage({ note: e, sort: 'updated' });
    window.webkit.messageHandlers.saveNote.postMessage({ note: e, sort: 'updated' });
  });
  await native.waitForCall('editor_save_note', 3);
  assert.equal(typeof saves()[1][0].body, 'string');
  assert.deepEqual(saves()[1].slice(1), [
    { kept: 0, title: 'Trip', date: START_TIME, device: 'Laptop' },
    { kept: 1, title: 'Trip', date: START_TIME - 1000 },
    small,
  ]);
  assert.deepEqual(saves()[2][0], { kept: 0, title: 'Trip', date: START_TIME + 5 });
  // Asked again: the note as the page holds it, every version whole.
  await native.deliver('tarnix://save-again', { ids: [held.id, 'f'.repeat(32)], snapshot: false });
  await native.waitForCall('editor_save_note', 4);
  const whole = native.named('editor_save_note')[3].args.payload;
  assert.equal(whole.sort, 'updated');
  assert.deepEqual(whole.note, await page.evaluate(() => window.__edited));
  // A snapshot names them too, and is sent whole when asked.
  await page.evaluate(() => {
    window.__notes = [window.__edited, window.initialNotes.notes[1]];
    window.webkit.messageHandlers.save.postMessage({ notes: window.__notes, sort: 'title' });
  });
  await native.waitForCall('editor_save');
  const snapshot = native.named('editor_save')[0].args.payload;
  assert.deepEqual(snapshot.notes[0].history.map((v) => v.kept), [0, 1, 2, undefined]);
  assert.deepEqual(snapshot.notes[1], held.id === snapshot.notes[1].id ? undefined : await page.evaluate(() => window.__notes[1]));
  await native.deliver('tarnix://save-again', { ids: [], snapshot: true });
  await native.waitForCall('editor_save', 2);
  assert.deepEqual(native.named('editor_save')[1].args.payload, { notes: await page.evaluate(() => window.__notes), sort: 'title' });
  assertQuiet(native);
  await native.close();
});

// The native side leaves out a save whose named version a pull took away and
// asks for it again; when the pull reaches the page first, the page still
// sends what the person typed, never the pulled copy in its place.
test('asked again after a pull reached the page first, the page sends the note as it was typed', async () => {
  const picture = (text) => `<p>${text}</p><p><img src="data:image/png;base64,${'A'.repeat(40000)}" alt="a.png"></p>`;
  const held = note({ title: 'Trip', body: picture('third'), updated: START_TIME, device: 'Laptop',
    history: [{ title: 'Trip', body: picture('second'), date: START_TIME - 1000 }] });
  const other = note({ title: 'Other' });
  // Another device deleted the version and edited the note.
  const pulled = { ...held, title: 'Trip pulled', body: '<p>pulled</p>', updated: START_TIME + 50, history: [] };
  const rpc = async (native, method, args) => {
    const replies = native.named('editor_rpc_reply').length;
    await native.deliver('tarnix://rpc', { id: replies + 1, method, args });
    return (await native.waitForCall('editor_rpc_reply', replies + 1)).args.result;
  };
  const roads = [
    ['a note, a pull', 'saveNote', 'applySyncedNotes', true],
    ['a note, a background pull', 'saveNote', 'applyBackgroundSyncedNotes', { status: 'applied' }],
    ['a snapshot, a pull', 'save', 'applySyncedNotes', true],
    ['a snapshot, a background pull', 'save', 'applyBackgroundSyncedNotes', { status: 'applied' }],
  ];
  for (const [road, kind, method, applied] of roads) {
    const native = await openNotebook(browser, { bootstrap: notebook([held, other]) });
    try {
      const { page } = native;
      const command = kind === 'save' ? 'editor_save' : 'editor_save_note';
      // The person's edit of the page's own record, as the editor makes it,
      // its earlier text named in the save.
      await page.evaluate((kind) => {
        const live = window.notebookSnapshot();
        const n = live.notes[0];
        n.history = [{ title: n.title, body: n.body, date: n.updated, device: n.device }, ...n.history];
        n.title = 'Trip typed';
        n.body = '<p>typed</p>';
        n.updated += 5;
        window.__typed = JSON.parse(JSON.stringify(n));
        window.__notes = JSON.parse(JSON.stringify(live.notes));
        if (kind === 'save') window.webkit.messageHandlers.save.postMessage(live);
        else window.webkit.messageHandlers.saveNote.postMessage({ note: n, sort: live.sort });
      }, kind);
      const first = await native.waitForCall(command);
      const sentNote = kind === 'save' ? first.args.payload.notes[0] : first.args.payload.note;
      assert.equal(sentNote.history[0].kept, -1, road);
      assert.deepEqual(await rpc(native, method, [pulled, other]), applied, road);
      await native.deliver('tarnix://save-again', kind === 'save' ? { ids: [], snapshot: true } : { ids: [held.id], snapshot: false });
      const again = (await native.waitForCall(command, 2)).args.payload;
      if (kind === 'save') {
        assert.deepEqual(again, { notes: await page.evaluate(() => window.__notes), sort: 'updated' }, road);
      } else {
        assert.deepEqual(again, { note: await page.evaluate(() => window.__typed), sort: 'updated' }, road);
      }
      // The page shows what it sent, as the vault will hold it.
      assert.equal(await page.evaluate(() => document.querySelector('[data-title-view]').textContent), 'Trip typed', road);
      if (road === 'a note, a pull') {
        await screenshot(page, 'saved-again-after-a-pull-960x650.png');
        await page.setViewportSize({ width: 620, height: 430 });
        await screenshot(page, 'saved-again-after-a-pull-620x430.png');
      }
      assertQuiet(native);
    } finally {
      await native.close();
    }
  }
});
