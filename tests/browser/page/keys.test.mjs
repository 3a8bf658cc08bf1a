// The window's one key dispatcher: its rules in priority order, the keys it
// ignores, and letter shortcuts on another keyboard layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, pressPhysical, defaultBootstrap } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const CHECKLIST = '<ul data-checklist=""><li data-checked="false">one</li><li data-checked="false">two</li></ul>';
const IMAGE = '<p><img src="data:image/png;base64,iVBORw0KGgo=" alt="pic"></p>';
const notes = () => [
  note({ title: 'First', body: `<p>#Road_Trip #Travel words</p>${CHECKLIST}${IMAGE}`, history: [{ title: 'Old', body: '<p>old</p>', date: 1 }] }),
  note({ title: 'Second', body: '<p>second</p>', updated: 1 }),
];
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (a.matches('[data-index]')) return `row:${a.querySelector('.note-row-title').textContent}`;
  if (a.matches('input.checklist-box')) return `box:${[...document.querySelectorAll('input.checklist-box')].indexOf(a)}`;
  if (a.dataset.tag) return `tag:${a.dataset.tag}`;
  if (a.matches('[data-versions] button')) return `version:${a.querySelector('.version-title').textContent}`;
  return a.tagName.toLowerCase() + (a.matches('[data-edit]') ? ':edit' : a.matches('[data-title-input]') ? ':title' : a.matches('[data-image-close]') ? ':close' : '');
});
const state = (page) => page.evaluate(() => ({
  editing: document.querySelector('article').contentEditable === 'true',
  history: !document.querySelector('[data-history-pane]').hidden,
  searching: document.querySelector('input[type=search]').value,
  dialog: document.querySelector('dialog[open]')?.getAttribute('aria-labelledby') ?? null,
  sort: document.querySelector('[data-sort-label]').textContent,
  title: document.querySelector('[data-title-view]').textContent,
  notes: document.querySelectorAll('[data-notes] [data-index]').length,
  suggestions: !document.querySelector('[data-tag-completion]').hidden,
}));
const caretAt = (page, selector, offset = 0) => page.evaluate(([s, o]) => {
  const target = document.querySelector(s);
  const text = document.createTreeWalker(target, NodeFilter.SHOW_TEXT).nextNode();
  document.querySelector('article').focus();
  document.getSelection().collapse(text ?? target, o);
}, [selector, offset]);

// Each row: the rule, how to get there, the key, and what the rule did.
const ROWS = [
  ['1 suggestions', async (p) => { await p.keyboard.press('e'); await caretAt(p, 'article p'); await p.keyboard.type('#Tr'); await p.clock.runFor(100); },
    'ArrowDown', async (p) => p.evaluate(() => document.querySelector('#tag-suggestions [aria-selected="true"]')?.textContent), '#Travel'],
  ['2 reading caret Esc', async (p) => { await p.keyboard.press('Enter'); }, 'Escape', focused, 'row:First'],
  ['2 reading caret select all', async (p) => { await p.keyboard.press('Enter'); }, 'Control+a',
    async (p) => p.evaluate(() => document.getSelection().toString().includes('second')), false],
  ['3 checkbox navigation', async (p) => { await p.focus('input.checklist-box'); }, 'ArrowDown', focused, 'box:1'],
  ['4 checkbox Esc', async (p) => { await p.focus('input.checklist-box'); }, 'Escape', focused, 'row:First'],
  ['5 tag panel navigation', async (p) => { await p.focus('[data-tag-counts] [data-tag]'); }, 'ArrowDown', focused, 'tag:#travel'],
  ['6 tag panel Esc', async (p) => { await p.focus('[data-tag-counts] [data-tag]'); }, 'Escape', focused, 'row:First'],
  ['8 Enter on a row', async () => {}, 'Enter', focused, 'article'],
  ['11 image preview', async (p) => { await p.focus('article img'); }, ' ', focused, 'button:close'],
  ['12 H opens history', async () => {}, 'h', async (p) => (await state(p)).history, true],
  ['13 restore by key', async (p) => { await p.keyboard.press('h'); await p.keyboard.press('ArrowDown'); }, 'Control+Enter',
    async (p) => (await state(p)).title, 'Old'],
  ['14 Esc closes history', async (p) => { await p.keyboard.press('h'); }, 'Escape', async (p) => (await state(p)).history, false],
  ['15 arrows pick versions', async (p) => { await p.keyboard.press('h'); }, 'ArrowDown', focused, 'version:Old'],
  ['16 other keys off in history', async (p) => { await p.keyboard.press('h'); }, 'e', async (p) => (await state(p)).editing, false],
  ['17 delete note asks', async () => {}, 'Control+Backspace', async (p) => (await state(p)).dialog, 'delete-heading'],
  ['18 code rules', async (p) => { await p.keyboard.press('e'); await caretAt(p, 'article p', 0); await p.keyboard.type('`a'); }, '`',
    async (p) => p.evaluate(() => document.querySelector('article code')?.textContent), 'a'],
  ['19 ArrowDown leaves code', async (p) => { await p.keyboard.press('e'); await p.evaluate(() => { document.querySelector('article').innerHTML = '<pre>x</pre>'; }); await caretAt(p, 'article pre', 1); }, 'ArrowDown',
    async (p) => p.evaluate(() => document.querySelector('article').lastElementChild.localName), 'p'],
  ['20 Tab indents', async (p) => { await p.keyboard.press('e'); await caretAt(p, 'article li:nth-child(2)', 1); }, 'Tab',
    async (p) => p.evaluate(() => document.querySelectorAll('article ul ul').length), 1],
  ['21 arrows walk the list', async () => {}, 'ArrowDown', focused, 'row:Second'],
  ['22 Esc ends a search', async (p) => { await p.keyboard.press('Control+k'); await p.keyboard.type('sec'); await p.focus('[data-notes] [data-index]'); }, 'Escape',
    async (p) => (await state(p)).searching, ''],
  ['23 Esc ends editing', async (p) => { await p.keyboard.press('e'); }, 'Escape', focused, 'button:edit'],
  ['24 E edits', async () => {}, 'e', async (p) => (await state(p)).editing, true],
  ['24 S sorts', async () => {}, 's', async (p) => (await state(p)).sort, 'Newest first'],
  ['24 T renames', async () => {}, 't', focused, 'input:title'],
  ['26 new video note', async () => {}, 'Control+Shift+N', async (p) => p.evaluate(() => 1), 1],
  ['28 search', async () => {}, 'Control+Shift+K', focused, 'input'],
  ['29 new note', async () => {}, 'Control+n', async (p) => (await state(p)).notes, 3],
  ['30 Ctrl+Enter ticks', async (p) => { await p.keyboard.press('e'); await caretAt(p, 'article li', 1); }, 'Control+Enter',
    async (p) => p.evaluate(() => document.querySelector('article li').getAttribute('data-checked')), 'true'],
  ['31 code block', async (p) => { await p.keyboard.press('e'); await caretAt(p, 'article p', 1); }, 'Control+Shift+C',
    async (p) => p.evaluate(() => document.querySelectorAll('article pre').length), 1],
  ['32 checklist', async (p) => { await p.keyboard.press('e'); await caretAt(p, 'article p', 1); }, 'Control+Shift+T',
    async (p) => p.evaluate(() => [...document.querySelectorAll('article ul[data-checklist] > li')].some((li) => li.textContent.includes('words'))), true],
  ['33 bold', async (p) => { await p.keyboard.press('e'); await caretAt(p, 'article p', 1); }, 'Control+b',
    async (p) => p.evaluate(() => document.queryCommandState('bold')), true],
  ['34 attach', async (p) => { await p.keyboard.press('e'); }, 'Control+Shift+A', null, 'media_pick_attachment'],
];

test('the dispatcher table, one row per rule in priority order', async () => {
  for (const [name, setup, key, check, expected] of ROWS) {
    const native = await openNotebook(browser, { bootstrap: notebook(notes()), handlers: { media_pick_video: () => null } });
    const { page } = native;
    await setup(page);
    await page.keyboard.press(key);
    if (check === null) {
      await native.waitForCall(expected);
    } else {
      assert.deepEqual(await check(page), expected, name);
    }
    if (name.startsWith('26')) await native.waitForCall('media_pick_video');
    assertQuiet(native);
    await native.close();
  }
});

test('ignored keys: composing, open dialogs, the sort menu and the Esc a dialog used', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook(notes()) });
  const { page } = native;
  // A composing key does nothing.
  await page.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'e', isComposing: true, bubbles: true })));
  assert.equal((await state(page)).editing, false);
  // Keys while a dialog is open stay with it.
  await page.keyboard.press('e');
  await page.click('[data-format-help]');
  await page.keyboard.press('Escape');
  assert.equal((await state(page)).editing, true, 'the Esc that closed the dialog does not end the edit');
  await page.keyboard.press('Escape');
  // The sort menu takes its own keys.
  await page.click('[data-sort]');
  await page.keyboard.press('e');
  assert.equal((await state(page)).editing, false);
  assertQuiet(native);
  await native.close();
});

test('letter shortcuts work on a Cyrillic layout, and the same letters type while editing', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook(notes()) });
  const { page } = native;
  await pressPhysical(page, 'ы', 'KeyS');
  assert.equal((await state(page)).sort, 'Newest first');
  await pressPhysical(page, 'р', 'KeyH');
  assert.equal((await state(page)).history, true);
  await pressPhysical(page, 'р', 'KeyH');
  await pressPhysical(page, 'т', 'KeyN', 2);
  assert.equal((await state(page)).notes, 3);
  await page.keyboard.type('Typed');
  await page.keyboard.press('Enter');
  for (const [key, code] of [['у', 'KeyE'], ['ы', 'KeyS'], ['е', 'KeyT'], ['р', 'KeyH']]) await pressPhysical(page, key, code);
  assert.equal(await page.evaluate(() => document.querySelector('article').textContent), 'уыер');
  await page.keyboard.press('Escape');
  await pressPhysical(page, 'л', 'KeyK', 2);
  assert.equal(await focused(page), 'input');
  await pressPhysical(page, 'у', 'KeyE');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'у');
  assertQuiet(native);
  await native.close();
});

test('launch draft swallows search and new note', async () => {
  const native = await openNotebook(browser, { bootstrap: defaultBootstrap({ launchDraft: true }) });
  const { page } = native;
  await page.keyboard.press('Control+k');
  await page.keyboard.press('Control+n');
  await page.keyboard.press('Control+Backspace');
  assert.deepEqual([await focused(page), (await state(page)).notes, (await state(page)).dialog], ['article', 1, null]);
  assertQuiet(native);
  await native.close();
});
