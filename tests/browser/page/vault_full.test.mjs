// A vault that is full: the notice that says so never takes a key from the
// note being typed in, and edits the vault refused do not pile up versions
// (each would keep another copy of the note's pictures) until a save gets
// through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, screenshot, caretToEnd } from './harness.mjs';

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
const versionBodies = (note) => (note.history ?? []).map((v) => v.body);

// One edit period: E, a word, Esc; waits for the save Esc posts.
const period = async (native, word) => {
  const saves = native.named('editor_save_note').length;
  await native.page.keyboard.press('e');
  await caretToEnd(native.page);
  await native.page.keyboard.type(word);
  await native.page.keyboard.press('Escape');
  await native.waitForCall('editor_save_note', saves + 1);
  return savedNotes(native).at(-1);
};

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

// In the small window the notice keeps to two lines; "More" (and "Less")
// works from the keyboard, and the notice still takes no key on its own.
test('in a small window the notice is two lines, and More shows the whole message', async () => {
  const viewport = { width: 620, height: 430 };
  const native = await openNotebook(browser, { viewport, bootstrap: notebook([note({ title: 'Trip', body: '<p>Pack</p>' })]) });
  const { page } = native;
  await page.keyboard.press('e');
  await caretToEnd(page);
  await refuse(native);
  const look = () => page.evaluate(() => {
    const notice = document.querySelector('[data-vault-full]');
    const message = document.querySelector('[data-vault-full-message]');
    const more = document.querySelector('[data-vault-full-more]');
    const lineHeight = parseFloat(getComputedStyle(message).lineHeight);
    return {
      height: notice.getBoundingClientRect().height,
      lineHeight,
      messageCut: message.scrollHeight > message.clientHeight + 1,
      more: more ? { shown: more.getClientRects().length > 0, expanded: more.getAttribute('aria-expanded'), text: more.textContent } : null,
      focus: document.activeElement?.tagName.toLowerCase(),
      footerTop: document.querySelector('footer').getBoundingClientRect().top,
      noticeBottom: notice.getBoundingClientRect().bottom,
    };
  });
  const told = await look();
  assert.equal(told.focus, 'article', 'the notice took the focus');
  assert.ok(told.height <= 2 * told.lineHeight + 16, `the notice is ${told.height}px tall`);
  assert.ok(told.more?.shown, 'no More button');
  assert.equal(told.more.expanded, 'false');
  assert.equal(told.messageCut, true);

  await page.keyboard.press('Escape');
  await page.focus('[data-vault-full-more]');
  await page.keyboard.press('Enter');
  const open = await look();
  assert.equal(open.more.expanded, 'true');
  assert.equal(open.more.text, 'Less');
  assert.equal(open.messageCut, false, 'More did not show the whole message');
  assert.ok(open.noticeBottom <= open.footerTop + 1, 'the open notice covers the footer');
  await screenshot(page, 'vault-full-notice-620x430-more.png');
  await page.keyboard.press('Enter');
  assert.equal((await look()).more.expanded, 'false');

  // Dismiss is next to it, by the keyboard too.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-vault-full-dismiss]')), true);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.querySelector('[data-vault-full]').hidden), true);
  assertQuiet(native);
  await native.close();
});

// Each case: the periods of "E, a word, Esc" and what happens around them.
// The note's stored text ("Pack") is the one version it keeps while the vault
// refuses; the texts typed meanwhile never become versions of their own.
test('edits the vault refused are one unsaved edit: no version piles up until a save gets through', async () => {
  const cases = [
    {
      name: 'refused after the first edit',
      steps: ['edit', 'refuse', 'edit', 'edit', 'edit'],
      versions: ['<p>Pack</p>'],
    },
    {
      name: 'refused while the next edit is already open',
      steps: ['edit', 'open', 'refuse', 'type-close', 'edit'],
      versions: ['<p>Pack</p>'],
    },
    {
      name: 'a batch written ends the spell: the next edit keeps the written text as a version',
      steps: ['edit', 'refuse', 'edit', 'written', 'edit'],
      versions: ['<p>Pack a b</p>', '<p>Pack</p>'],
    },
    {
      name: 'the stored version deleted to make room does not come back with the next edit',
      steps: ['edit', 'refuse', 'edit', 'delete-version', 'edit', 'edit'],
      versions: [],
    },
    {
      name: 'checklist toggles and edits while refused add no version either',
      checklist: true,
      steps: ['toggle', 'refuse', 'edit', 'toggle', 'edit'],
      versions: ['<ul data-checklist=""><li data-checked="false">milk</li></ul>'],
    },
  ];
  for (const c of cases) {
    const body = c.checklist ? '<ul data-checklist=""><li data-checked="false">milk</li></ul>' : '<p>Pack</p>';
    const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'Trip', body })]) });
    const { page } = native;
    let words = 0;
    const word = () => ` ${String.fromCharCode(97 + words++)}`;
    for (const step of c.steps) {
      if (step === 'edit') {
        await period(native, word());
      } else if (step === 'open') {
        const saves = native.named('editor_save_note').length;
        await page.keyboard.press('e');
        await caretToEnd(page);
        await page.keyboard.type(word());
        await page.clock.runFor(500);
        await native.waitForCall('editor_save_note', saves + 1);
      } else if (step === 'type-close') {
        const saves = native.named('editor_save_note').length;
        await page.keyboard.type(word());
        await page.keyboard.press('Escape');
        await native.waitForCall('editor_save_note', saves + 1);
      } else if (step === 'refuse') {
        await refuse(native);
      } else if (step === 'written') {
        await written(native);
      } else if (step === 'toggle') {
        const saves = native.named('editor_save_note').length;
        await page.click('article input.checklist-box');
        await native.waitForCall('editor_save_note', saves + 1);
      } else if (step === 'delete-version') {
        const saves = native.named('editor_save').length;
        await page.keyboard.press('h');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Control+Backspace');
        await page.click('[data-delete-confirm]');
        await native.waitForCall('editor_save', saves + 1);
        await page.keyboard.press('h');
      }
    }
    const last = savedNotes(native).at(-1);
    assert.deepEqual(versionBodies(last), c.versions, c.name);
    const full = c.steps.filter((s) => s === 'refuse' || s === 'written').at(-1) === 'refuse';
    assert.equal(await page.evaluate(() => !document.querySelector('[data-vault-full]').hidden), full, c.name);
    assertQuiet(native);
    await native.close();
  }
});
