// The program's self-test scripts on the notebook page: the editor script
// passes from the self-test vault's notes, and the checklist scripts leave
// the bodies the native side then expects in the vault. The saves are applied
// as the vault applies them (a snapshot replaces all, a note replaces its own).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openNotebook, assertQuiet, notebook } from './harness.mjs';

const sourceDir = process.env.TARNIX_SOURCE_DIR ?? new URL('../../..', import.meta.url).pathname;
const script = (name) => readFileSync(join(sourceDir, 'desktop/self_test/scripts', `${name}.js`), 'utf8');
const run = (page, body) => page.evaluate(`(async () => {\n${body}\n})()`);

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The vault's notebook after the page's saves so far.
function stored(native, start) {
  let state = structuredClone(start);
  for (const call of native.calls) {
    if (call.name === 'editor_save') state = structuredClone(call.args.payload);
    if (call.name === 'editor_save_note') {
      const { note, sort } = call.args.payload;
      const at = state.notes.findIndex((n) => n.id === note.id);
      assert.ok(at >= 0, `a save of a note the vault does not hold: ${note.id}`);
      state.notes[at] = structuredClone(note);
      state.sort = sort;
    }
  }
  return state;
}

test('the self-test scripts pass on the page and save what the vault checks', async () => {
  const start = {
    notes: [
      { id: 'a'.repeat(64), title: 'Older startup fixture', body: '<p>Older note</p>', created: 1, updated: 1 },
      { id: 'b'.repeat(64), title: 'Welcome to Notebook', created: 2, updated: 2, device: 'Test Laptop',
        body: '<p>Start a new note with <strong>Ctrl N</strong>, or press <strong>E</strong> to edit this one.</p>' },
    ],
    sort: 'updated',
  };
  const native = await openNotebook(browser, { bootstrap: notebook(start.notes), clock: false });
  const { page } = native;
  assert.equal(await run(page, script('editor_smoke')), true);

  const saved = stored(native, start);
  const prototype = saved.notes.find((n) => n.title === 'Prototype title' && n.body.includes('Searchable body'));
  assert.ok(prototype, 'the renamed note is stored');
  assert.equal(prototype.history[0].title, 'Second title');
  assert.ok(!prototype.history.some((v) => v.title === 'Third title'));
  assert.ok(!saved.notes.some((n) => n.title === '! Delete me'));
  assert.equal(saved.sort, 'title');
  assert.equal(saved.notes.at(-1).title, '');

  const setup = script('checklist_setup').replace('__SOURCE__', JSON.stringify(JSON.stringify(saved.notes)));
  await run(page, setup);
  const first = () => stored(native, start).notes[0].body;
  assert.equal(first(), '<ul data-checklist=""><li data-checked="false">Buy milk<ul data-checklist=""><li data-checked="false">' +
    'Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>');
  await run(page, script('checklist_reading_keys'));
  assert.equal(first(), '<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="true">' +
    'Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>');
  await run(page, script('checklist_box_keys'));
  assert.equal(first(), '<ul data-checklist=""><li data-checked="true">Buy milk<ul data-checklist=""><li data-checked="false">' +
    'Oat milk</li></ul></li><li data-checked="true">Pack bag</li></ul>');
  assertQuiet(native);
  await native.close();
});
