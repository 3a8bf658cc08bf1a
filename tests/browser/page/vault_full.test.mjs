// A vault that is full: the notice that says so never takes a key from the
// note being typed in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, screenshot } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const FULL = {
  title: 'The vault is full',
  message: 'Your latest edits are not in the vault: with them it would be 140.4 MB, and a vault holds at most 128 MB. ' +
    'Free at least 12.5 MB: delete a large picture, a note you no longer need, or a note\'s older versions (History, ' +
    'then Delete version). Every saved version keeps its own copy of each picture in it. Your edits stay open on the ' +
    'screen and are stored as soon as there is room.',
};
const refuse = (native) => native.deliver('tarnix://vault-full', FULL);
const written = (native) => native.deliver('tarnix://vault-full', null);

const caretToEnd = (page) => page.evaluate(() => {
  const body = document.querySelector('article');
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  let last = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n;
  document.getSelection().collapse(last ?? body, last ? last.data.length : body.childNodes.length);
});
const state = (page) => page.evaluate(() => {
  const notice = document.querySelector('[data-vault-full]');
  return {
    editing: document.querySelector('article').contentEditable === 'true',
    text: document.querySelector('article').textContent,
    focus: document.activeElement?.tagName.toLowerCase(),
    notice: !notice.hidden,
    noticeText: notice.textContent.replace(/\s+/g, ' ').trim(),
    role: notice.getAttribute('role'),
    dialogs: [...document.querySelectorAll('dialog')].filter((d) => d.open).length,
  };
});
const savedNotes = (native) => native.named('editor_save_note').map((c) => c.args.payload.note);

test('the notice comes in the middle of a word and takes no key: all typed text and Esc reach the note', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'Trip', body: '<p>Pack</p>' })]) });
  const { page } = native;
  await page.keyboard.press('e');
  await caretToEnd(page);
  await page.keyboard.type(' the ca');
  await refuse(native);
  const told = await state(page);
  await page.keyboard.type('mera bag');
  await page.keyboard.press('Escape');
  assert.equal(told.notice, true);
  assert.equal(told.role, 'alert');
  assert.equal(told.focus, 'article', 'the notice took the focus');
  assert.equal(told.dialogs, 0);
  assert.ok(told.noticeText.startsWith('The vault is full Your latest edits are not in the vault'), told.noticeText);
  assert.ok(told.noticeText.includes('Free at least 12.5 MB'), told.noticeText);
  const after = await state(page);
  assert.equal(after.text, 'Pack the camera bag', 'typed keys went somewhere else');
  assert.equal(after.editing, false, 'Esc did not reach the editor');
  assert.equal(after.notice, true, 'the notice went before a save got through');
  await native.waitForCall('editor_save_note');
  assert.equal(savedNotes(native).at(-1).body, '<p>Pack the camera bag</p>');

  // Dismissed with the keyboard, it stays away for this full spell; a batch
  // written hides it, and the next refusal shows it again.
  await page.focus('[data-vault-full-dismiss]');
  await page.keyboard.press('Enter');
  assert.equal((await state(page)).notice, false);
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-edit]')), true);
  await refuse(native);
  assert.equal((await state(page)).notice, false);
  await written(native);
  await refuse(native);
  assert.equal((await state(page)).notice, true);
  await written(native);
  assert.equal((await state(page)).notice, false);
  assertQuiet(native);
  await native.close();
});

test('the notice at both window sizes leaves the note and the footer in view', async () => {
  for (const viewport of [{ width: 960, height: 650 }, { width: 620, height: 430 }]) {
    const native = await openNotebook(browser, { viewport, bootstrap: notebook([note({ title: 'Trip', body: '<p>Pack</p>' })]) });
    const { page } = native;
    await page.keyboard.press('e');
    await refuse(native);
    await screenshot(page, `vault-full-notice-${viewport.width}x${viewport.height}.png`);
    const boxes = await page.evaluate(() => {
      const box = (s) => document.querySelector(s).getBoundingClientRect().toJSON();
      return { notice: box('[data-vault-full]'), article: box('article'), footer: box('footer'), button: box('[data-vault-full-dismiss]') };
    });
    assert.ok(boxes.notice.bottom <= boxes.footer.top + 1, 'the notice covers the footer');
    assert.ok(boxes.article.bottom - boxes.article.top >= 80, `the note has ${boxes.article.bottom - boxes.article.top}px`);
    assert.ok(boxes.button.right <= viewport.width, 'Dismiss is cut off');
    assertQuiet(native);
    await native.close();
  }
});
