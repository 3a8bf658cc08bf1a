// Editing a note: modes, typing saves and the version rule, the launch draft,
// blocking by sync, and the native side's calls into the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, CommandError, notebook, note, defaultBootstrap, screenshot, START_TIME,
  caretToEnd,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const bodyHtml = (page) => page.evaluate(() => document.querySelector('article').innerHTML);
const saved = (native) => native.named('editor_save_note').map((c) => c.args.payload.note);
const rpc = (page, name, ...args) => page.evaluate(([n, a]) => window[n](...a), [name, args]);
const edit = async (page) => {
  await page.keyboard.press('e');
  await caretToEnd(page);
};
const mode = (page) => page.evaluate(() => ({
  editable: document.querySelector('article').contentEditable,
  role: document.querySelector('article').getAttribute('role'),
  bar: !document.querySelector('.format-bar').hidden,
  titleInput: !document.querySelector('[data-title-input]').hidden,
  heading: !document.querySelector('.note-header h1').hidden,
  done: !document.querySelector('[data-done]').hidden,
  edit: !document.querySelector('[data-edit]').hidden,
  focus: document.activeElement?.tagName.toLowerCase(),
}));

test('typing saves half a second after the last key, one version per session that ends changed', async () => {
  const trip = note({ title: 'Trip', body: '<p>Pack</p>', device: 'Phone' });
  const native = await openNotebook(browser, { bootstrap: notebook([trip]) });
  const { page } = native;
  await edit(page);
  assert.deepEqual(await mode(page), { editable: 'true', role: 'textbox', bar: true, titleInput: true, heading: false,
    done: true, edit: false, focus: 'article' });
  await page.keyboard.type(' bag');
  await page.clock.runFor(499);
  assert.equal(saved(native).length, 0);
  await page.clock.runFor(1);
  await native.waitForCall('editor_save_note');
  let [first] = saved(native);
  assert.equal(first.body, '<p>Pack bag</p>');
  assert.equal(first.device, 'Test Laptop');
  assert.deepEqual(first.history, [{ title: 'Trip', body: '<p>Pack</p>', date: trip.updated, device: 'Phone' }]);
  // Typing the text back takes the version out again and restores the device.
  for (let i = 0; i < 4; i++) await page.keyboard.press('Backspace');
  await page.clock.runFor(500);
  await native.waitForCall('editor_save_note', 2);
  [, first] = saved(native);
  assert.equal(first.body, '<p>Pack</p>');
  assert.deepEqual(first.history, []);
  assert.equal(first.device, 'Phone');
  assert.equal(first.updated, START_TIME + 1000);
  // Leaving without a further change posts nothing more.
  await page.keyboard.press('Escape');
  assert.equal(saved(native).length, 2);
  assert.deepEqual(await mode(page), { editable: 'false', role: null, bar: false, titleInput: false, heading: true,
    done: false, edit: true, focus: 'button' });
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-edit]')), true);
  assertQuiet(native);
  await native.close();
});

test('leaving an unchanged note posts nothing; Done and a click outside save what was typed', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'A', body: '<p>a</p>' }), note({ title: 'B' })]) });
  const { page } = native;
  for (const leave of ['Escape', 'done', 'outside']) {
    await edit(page);
    if (leave === 'Escape') await page.keyboard.press('Escape');
    else if (leave === 'done') await page.click('[data-done]');
    else await page.click('#note-sort-status');
  }
  assert.equal(saved(native).length, 0);
  for (const leave of ['done', 'outside', 'other note']) {
    await edit(page);
    await page.keyboard.type('!');
    if (leave === 'done') await page.click('[data-done]');
    else if (leave === 'outside') await page.click('.note-dates');
    else await page.click('[data-notes] [data-index="1"]');
    await page.clock.runFor(1000);
  }
  await native.waitForCall('editor_save_note', 3);
  const bodies = saved(native).map((n) => n.body);
  assert.deepEqual(bodies, ['<p>a!</p>', '<p>a!!</p>', '<p>a!!!</p>']);
  // Three sessions, three versions, newest first.
  assert.deepEqual(saved(native)[2].history.map((v) => v.body), ['<p>a!!</p>', '<p>a!</p>', '<p>a</p>']);
  assertQuiet(native);
  await native.close();
});

test('the title field: Enter saves at once and moves to the body; pending edits are answered once', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'Old', body: '<p>x</p>' })]) });
  const { page } = native;
  await page.keyboard.press('t');
  assert.equal(await page.evaluate(() => [document.activeElement.matches('[data-title-input]'),
    document.activeElement.selectionStart, document.activeElement.selectionEnd].join()), 'true,0,3');
  await page.keyboard.type('New');
  await page.keyboard.press('Enter');
  // The save is posted from the key's handler; its call reaches the harness a little later.
  await native.waitForCall('editor_save_note');
  assert.deepEqual(saved(native).map((n) => n.title), ['New']);
  assert.equal(await page.evaluate(() => document.activeElement.tagName), 'ARTICLE');
  assert.equal(await rpc(page, 'notebookPendingEdits'), null);
  await page.keyboard.type('y');
  const pending = await rpc(page, 'notebookPendingEdits');
  assert.equal(pending.notes[0].body, '<p>yx</p>');
  assert.equal(pending.sort, 'updated');
  assert.equal(await rpc(page, 'notebookPendingEdits'), null);
  await page.clock.runFor(1000);
  assert.equal(saved(native).length, 1, 'a pending edit answered to the native side is not posted again');
  assertQuiet(native);
  await native.close();
});

test('launch draft: focus and caret in the body, hand-over blocks editing, restore frees it', async () => {
  const native = await openNotebook(browser, { bootstrap: defaultBootstrap({ launchDraft: true }) });
  const { page } = native;
  const state = () => page.evaluate(() => ({
    draft: document.querySelector('#notebook-ui section').hasAttribute('data-launch-draft'),
    label: document.querySelector('#notebook-ui section').getAttribute('aria-label'),
    hidden: ['[data-notes-pane]', '.note-header', '.note-dates', '[data-new]', '[data-history]']
      .map((s) => document.querySelector(s).hidden),
    done: document.querySelector('[data-done]').textContent,
    doneDisabled: document.querySelector('[data-done]').disabled,
    editable: document.querySelector('article').contentEditable,
    focus: document.activeElement.tagName,
    caret: document.getSelection().anchorNode?.nodeName,
  }));
  assert.deepEqual(await state(), { draft: true, label: 'New note', hidden: [true, true, true, true, true],
    done: 'Esc Done and open vault', doneDisabled: false, editable: 'true', focus: 'ARTICLE', caret: 'P' });
  await screenshot(page, 'notebook-launch-draft-960.png');
  await page.keyboard.press('Control+k');
  await page.keyboard.press('Control+n');
  assert.equal(await rpc(page, 'notebookDraftNote'), null, 'a blank draft is no note');
  await page.keyboard.type('   ');
  assert.equal(await rpc(page, 'notebookDraftNote'), null, 'whitespace alone is no note');
  await page.keyboard.type('Milk');
  await page.keyboard.press('Escape');
  const handed = await native.waitForCall('editor_open_library');
  assert.equal(handed.args.payload.note.title, '');
  assert.match(handed.args.payload.note.body, /Milk/);
  assert.equal(native.named('editor_save').length + native.named('editor_save_note').length, 0);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('[data-done]').disabled,
    document.querySelector('article').contentEditable, document.querySelector('[data-sync-progress]').hidden]),
  [true, 'false', true]);
  await native.deliver('tarnix://restore-draft-focus', null);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('[data-done]').disabled,
    document.querySelector('article').contentEditable, document.activeElement.tagName]), [false, 'true', 'ARTICLE']);
  // An image alone is a draft note.
  await page.evaluate(() => {
    document.querySelector('article').innerHTML = '<p><img src="data:image/png;base64,iVBORw0KGgo=" alt="x"></p>';
  });
  const draft = await rpc(page, 'notebookDraftNote');
  assert.equal(draft.title, '');
  assert.match(draft.body, /<img/);
  await page.setViewportSize({ width: 620, height: 430 });
  await screenshot(page, 'notebook-launch-draft-620.png');
  assertQuiet(native);
  await native.close();
});

test('a failed hand-over shows why and restores the draft; reload-editor brings the notes', async () => {
  let first = true;
  let refuse = true;
  const damaged = 'Could not read vault: JSON error: EOF while parsing a string at line 1 column 180';
  const native = await openNotebook(browser, {
    bootstrap: () => (first ? defaultBootstrap({ launchDraft: true }) : notebook([note({ title: 'Vault note' })])),
    handlers: {
      editor_open_library: () => {
        if (refuse) {
          refuse = false;
          return new CommandError(damaged);
        }
        first = false;
        return null;
      },
    },
  });
  const { page } = native;
  await page.keyboard.type('Hello');
  await page.keyboard.press('Escape');
  await native.waitForCall('editor_open_library');
  await page.waitForFunction(() => !document.querySelector('[data-done]').disabled);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('article').contentEditable,
    document.activeElement.tagName]), ['true', 'ARTICLE']);
  const shown = () => page.evaluate(() => {
    const line = document.querySelector('[data-status]');
    const box = line.getBoundingClientRect();
    return { text: line.textContent, title: line.title, seen: box.width > 0 && box.bottom <= innerHeight };
  });
  assert.deepEqual(await shown(), { text: damaged, title: damaged, seen: true });
  await screenshot(page, 'notebook-launch-draft-unreadable-960.png');
  await page.setViewportSize({ width: 620, height: 430 });
  assert.deepEqual(await shown(), { text: damaged, title: damaged, seen: true });
  await screenshot(page, 'notebook-launch-draft-unreadable-620.png');
  await page.click('[data-done]');
  await native.waitForCall('editor_open_library', 2);
  const navigated = page.waitForEvent('load');
  await native.deliver('tarnix://reload-editor', null);
  await navigated;
  await native.waitForCall('editor_ready', 2);
  assert.equal(await page.evaluate(() => document.querySelector('[data-notes] .note-row-title')?.textContent), 'Vault note');
  assertQuiet(native);
  await native.close();
});

test('sync blocks editing and keeps the caret; a pull is refused while editing', async () => {
  const items = Array.from({ length: 30 }, (_, i) => `<li>item ${i}</li>`).join('');
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'List', body: `<ul>${items}</ul>` })]) });
  const { page } = native;
  assert.equal(await rpc(page, 'notebookCanReload'), true);
  assert.equal(await rpc(page, 'notebookBeginPull'), true);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('[data-sync-progress]').hidden,
    document.querySelector('[data-edit]').disabled]), [false, true]);
  await page.keyboard.press('e');
  assert.equal(await page.evaluate(() => document.querySelector('article').contentEditable), 'false');
  await rpc(page, 'notebookSetSyncing', false);
  await page.keyboard.press('e');
  assert.equal(await rpc(page, 'notebookCanReload'), false);
  assert.equal(await rpc(page, 'notebookBeginPull'), false);
  assert.equal(await page.evaluate(() => document.querySelector('[data-sync-progress]').hidden), true);
  await page.evaluate(() => {
    const text = document.querySelectorAll('article li')[15].firstChild;
    document.getSelection().collapse(text, 3);
  });
  await rpc(page, 'notebookSetSyncing', true, true);
  assert.equal(await page.evaluate(() => document.querySelector('article').contentEditable), 'false');
  await page.evaluate(() => document.getSelection().removeAllRanges());
  await rpc(page, 'notebookSetSyncing', false, false);
  assert.deepEqual(await page.evaluate(() => {
    const s = document.getSelection();
    return [document.querySelector('article').contentEditable, s.anchorNode.data, s.anchorOffset, document.activeElement.tagName];
  }), ['true', 'item 15', 3, 'ARTICLE']);
  assertQuiet(native);
  await native.close();
});

test('synced notes: refused while editing, applied while reading; a background apply keeps the edited note', async () => {
  const a = note({ title: 'A' });
  const b = note({ title: 'B' });
  const native = await openNotebook(browser, { bootstrap: notebook([a, b]) });
  const { page } = native;
  const c = note({ title: 'C' });
  assert.equal(await rpc(page, 'notebookApplySyncedNotes', []), true);
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('[data-notes] [data-index]').length,
    document.querySelector('article').innerHTML]), [1, '<p><br></p>']);
  assert.equal(await rpc(page, 'notebookApplySyncedNotes', [a, b]), true);
  await page.keyboard.press('e');
  await page.keyboard.type('typed ');
  assert.equal(await rpc(page, 'notebookApplySyncedNotes', [c]), false);
  const reply = await rpc(page, 'notebookApplyBackgroundSyncedNotes', [c]);
  assert.deepEqual(reply, { status: 'partial', activeID: a.id });
  assert.equal(await rpc(page, 'notebookApplyBackgroundSyncedNotes', 'x').status, undefined);
  await page.clock.runFor(500);
  await native.waitForCall('editor_save_note');
  const [edited] = saved(native);
  assert.equal(edited.id, a.id);
  assert.match(edited.body, /typed/);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-notes] .note-row-title')].map((t) => t.textContent)),
    ['A', 'C']);
  assert.deepEqual(await rpc(page, 'notebookApplyBackgroundSyncedNotes', [b]), { status: 'applied' });
  assertQuiet(native);
  await native.close();
});

test('the window goes inert while closing and gives focus back', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'A' })]) });
  const { page } = native;
  await page.focus('[data-history]');
  await rpc(page, 'notebookSetClosing', true);
  assert.equal(await page.evaluate(() => document.getElementById('notebook-ui').inert), true);
  await rpc(page, 'notebookSetClosing', false);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('notebook-ui').inert,
    document.activeElement.matches('[data-history]')]), [false, true]);
  assertQuiet(native);
  await native.close();
});

test('random edit sessions add one version when they end changed and none otherwise', async () => {
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'R', body: '<p>base</p>', device: 'Old' })]) });
  const { page } = native;
  let expected = 0;
  for (let session = 0; session < 12; session++) {
    const before = await page.evaluate(() => document.querySelector('article').textContent);
    await edit(page);
    let typed = 0;
    for (let step = 0; step < 1 + random(5); step++) {
      const action = random(4);
      if (action === 0) {
        await page.keyboard.type('xy'.slice(0, 1 + random(2)));
        typed = -1;
      } else if (action === 1 && typed === -1) {
        // Revert: put the text back as it was when the session began.
        await page.evaluate((t) => { document.querySelector('article').innerHTML = `<p>${t}</p>`; }, before);
        await page.evaluate(() => document.querySelector('article').dispatchEvent(new InputEvent('input')));
        typed = 0;
      } else if (action === 2) {
        await page.clock.runFor(500);
      } else {
        await page.clock.runFor(100);
      }
    }
    await page.keyboard.press('Escape');
    const after = await page.evaluate(() => document.querySelector('article').textContent);
    if (after !== before) expected++;
    if (random(3) === 0) {
      // Reading toggles back and forth in between leave no version.
      await page.keyboard.press('h');
      await page.keyboard.press('h');
    }
  }
  await page.clock.runFor(1000);
  // The seeded run saves 11 times.
  await native.waitForCall('editor_save_note', 11);
  const last = saved(native).at(-1) ?? { history: [] };
  assert.equal((last.history ?? []).length, expected);
  const changed = expected > 0;
  if (changed) assert.equal(last.device, (await page.evaluate(() => document.querySelector('article').textContent)) === 'base' ? 'Old' : 'Test Laptop');
  assertQuiet(native);
  await native.close();
});

test('at both sizes, entering and leaving editing moves only the bar and the title, and typing never scrolls the list', async () => {
  const many = Array.from({ length: 40 }, (_, i) => note({ title: `N${i}`, body: '<p>text</p>' }));
  for (const viewport of [{ width: 960, height: 650 }, { width: 620, height: 430 }]) {
    const native = await openNotebook(browser, { viewport, bootstrap: notebook(many) });
    const { page } = native;
    await page.keyboard.press('End');
    const boxes = () => page.evaluate(() => Object.fromEntries(['aside', '[data-notes]', 'footer', '.note-dates', 'article']
      .map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [s, [r.x, r.y, r.width, r.height]]; })));
    const scroll = () => page.evaluate(() => document.querySelector('[data-notes]').scrollTop);
    const before = await boxes();
    const listScroll = await scroll();
    await page.keyboard.press('e');
    await screenshot(page, `notebook-editing-${viewport.width}.png`);
    const during = await boxes();
    for (const s of ['aside', '[data-notes]', 'footer']) assert.deepEqual(during[s], before[s], `${s} moved on entering`);
    for (let i = 0; i < 30; i++) await page.keyboard.press('Enter');
    await page.keyboard.type('more');
    await page.clock.runFor(600);
    assert.equal(await scroll(), listScroll);
    await page.keyboard.press('Escape');
    const after = await boxes();
    for (const s of ['aside', '[data-notes]', 'footer']) assert.deepEqual(after[s], before[s], `${s} moved on leaving`);
    assertQuiet(native);
    await native.close();
  }
});
