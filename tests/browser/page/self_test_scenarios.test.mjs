// The self-test's upload and background-sync scripts on the notebook page:
// the edit made while the sync progress shows survives and is saved, the
// watcher's failure texts, and a phone's notes arriving while the user types.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openNotebook, assertQuiet, notebook } from './harness.mjs';

const sourceDir = process.env.TARNIX_SOURCE_DIR ?? new URL('../../..', import.meta.url).pathname;
const script = (name) => readFileSync(join(sourceDir, 'desktop/self_test/scripts', `${name}.js`), 'utf8');
const run = (page, body) => page.evaluate(`(async () => {\n${body}\n})()`);

const stored = [
  { id: 'a'.repeat(32), title: 'First', body: '<p>First body</p>', created: 1, updated: 1 },
  { id: 'b'.repeat(32), title: 'Second', body: '<p>Second body</p>', created: 2, updated: 2 },
];
// The native side puts the notes in as a JSON text inside a JSON string literal.
const prepare = () => script('upload_edit_prepare').replace('__SOURCE__', JSON.stringify(JSON.stringify(stored)));
const progress = (native, syncing) =>
  native.deliver('tarnix://sync-progress', { hasSync: true, syncing, blockEditing: false });
const lastSavedBody = (native) => native.named('editor_save_note').at(-1)?.args.payload.note.body ?? '';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('an edit made while the upload shows survives it and is saved', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook(stored) });
  const { page } = native;
  assert.equal(await run(page, prepare()), true);
  await native.waitForCall('editor_save_note');
  assert.match(lastSavedBody(native), /Numbered item 1499<\/li><\/ol>$/);
  await progress(native, true);
  await progress(native, false);
  assert.equal(await page.evaluate(() => window.notebookPublishCheck), 'passed');
  await native.waitForCall('editor_save_note', 2);
  assert.ok(lastSavedBody(native).includes('<li>Numbered item 750 edited during upload</li>'));
  assertQuiet(native);
  await native.close();
});

test('the upload watcher names what went wrong', async () => {
  const cases = [
    { name: 'hidden without showing',
      act: async (native) => { await progress(native, false); await native.page.clock.runFor(8000); },
      text: 'No upload progress transition' },
    { name: 'a pull would start during the edit',
      act: async (native) => {
        await native.page.evaluate(() => { window.notebookBeginPull = () => true; });
        await progress(native, true);
      },
      text: 'Upload interrupted the active editor or moved the caret' },
    { name: 'the caret moved',
      act: async (native) => {
        await native.page.evaluate(() => {
          const first = document.querySelector('article li').firstChild;
          document.getSelection().collapse(first, 0);
        });
        await progress(native, true);
      },
      text: 'Upload interrupted the active editor or moved the caret' },
    { name: 'the edit was lost',
      act: async (native) => {
        await progress(native, true);
        await native.page.evaluate(() => { document.querySelectorAll('article li')[750].textContent = 'Numbered item 750'; });
        await progress(native, false);
      },
      text: 'An edit was lost after upload' },
  ];
  for (const c of cases) {
    const native = await openNotebook(browser, { bootstrap: notebook(stored) });
    assert.equal(await run(native.page, prepare()), true, c.name);
    await c.act(native);
    assert.equal(await native.page.evaluate(() => window.notebookPublishCheck), c.text, c.name);
    await native.close();
  }
});

test('a phone\'s notes arriving while the user types keep the editor and list the new note', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook(stored) });
  const { page } = native;
  const incoming = [stored[0], { id: 'bg-sync-other', title: 'Synced from phone', body: '<p>Remote note</p>',
    created: 10, updated: 20, device: 'Pixel' }];
  const body = script('background_sync_edit')
    .replace('__INCOMING__', JSON.stringify(JSON.stringify(incoming)))
    .replace('__ACTIVE_ID__', JSON.stringify(stored[0].id));
  assert.equal(await run(page, body), true);
  await native.waitForCall('editor_save_note');
  assert.equal(lastSavedBody(native), '<p>Typing live</p>');
  // Another active id than the page's is a failure with the page's answer.
  const other = script('background_sync_edit')
    .replace('__INCOMING__', JSON.stringify(JSON.stringify(incoming)))
    .replace('__ACTIVE_ID__', JSON.stringify('c'.repeat(32)));
  await assert.rejects(run(page, other), /Expected partial background sync result: \{"status":"partial","activeID":"a{32}"\}/);
  assertQuiet(native);
  await native.close();
});

test('the host confirmation is driven from the keyboard and closing it answers cancelled', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook(stored), clock: false });
  const { page } = native;
  // The sync dialogs register this kind; here it is the shared destructive confirmation.
  await page.evaluate(() => {
    const { renderConfirmation } = window.notebookDialogs.helpers;
    window.notebookDialogs.register('confirmDisconnectSync',
      (id) => renderConfirmation(id, 'Disconnect sync?', 'Notes stay on this device.', 'Disconnect'));
  });
  const keys = run(page, script('modal_dialog_keys'));
  await native.deliver('tarnix://dialog', { id: 7, request: { kind: 'confirmDisconnectSync', isMacos: false } });
  assert.equal(await keys, true);
  // The reply reaches the harness a turn after the script that closed the dialog.
  await native.waitForCall('dialog_reply');
  assert.deepEqual(native.named('dialog_reply').map((c) => c.args), [{ id: 7, response: { kind: 'cancelled' } }]);
  // Without a dialog the script says so.
  await assert.rejects(run(page, script('modal_dialog_keys')), /Host modal dialog did not open/);
  assertQuiet(native);
  await native.close();
});
