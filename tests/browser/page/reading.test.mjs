// The reading view: live check boxes, the reading caret and image previews.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, screenshot } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const saved = (native) => native.named('editor_save_note').map((c) => c.args.payload.note);
const CHECKLIST = '<ul data-checklist=""><li data-checked="false">Buy milk<ul data-checklist=""><li data-checked="false">Oat milk</li></ul></li>' +
  '<li data-checked="true">Pack bag</li></ul>';
const boxes = (page) => page.evaluate(() => [...document.querySelectorAll('article input.checklist-box')].map((b) =>
  [b.checked, b.disabled]));

test('checklists read as live check boxes that save each toggle with the note', async () => {
  const list = note({ title: 'Shopping', body: CHECKLIST, device: 'Phone' });
  const native = await openNotebook(browser, { bootstrap: notebook([list, note({ title: 'Other', updated: 0 })]) });
  const { page } = native;
  assert.deepEqual(await boxes(page), [[false, false], [false, false], [true, false]]);
  assert.deepEqual(await page.evaluate(() => ({
    spans: [...document.querySelectorAll('article span.checklist-text')].map((s) => [s.id, s.textContent]),
    role: document.querySelector('article > ul').getAttribute('role'),
    label: document.querySelector('article input.checklist-box').getAttribute('aria-labelledby'),
  })), { spans: [['checklist-item-0', 'Buy milk'], ['checklist-item-1', 'Oat milk'], ['checklist-item-2', 'Pack bag']],
    role: 'list', label: 'checklist-item-0' });
  await screenshot(page, 'notebook-reading-checklist.png');
  // Enter on the row puts the caret in the body; Space ticks, ArrowDown moves.
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  assert.deepEqual(await boxes(page), [[true, false], [false, false], [true, false]]);
  await native.waitForCall('editor_save_note');
  assert.equal(saved(native)[0].body, CHECKLIST.replace('"false">Buy', '"true">Buy'));
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.querySelector('[data-reading-active] .checklist-text')?.textContent), 'Oat milk');
  await page.keyboard.press(' ');
  assert.deepEqual(await boxes(page), [[true, false], [true, false], [true, false]]);
  await native.waitForCall('editor_save_note', 2);
  assert.equal(saved(native).length, 2);
  assert.equal(saved(native)[1].history.length, 1, 'one version for the run of toggles');
  // Clicking the two boxes back: the note is as it was, no version, its device back.
  await page.click('article input.checklist-box >> nth=1');
  await page.click('article input.checklist-box >> nth=0');
  await native.waitForCall('editor_save_note', 4);
  const last = saved(native).at(-1);
  assert.equal(last.body, CHECKLIST);
  assert.deepEqual(last.history, []);
  assert.equal(last.device, 'Phone');
  // Entering editing leaves none of the reading markup.
  await page.keyboard.press('Escape');
  await page.keyboard.press('e');
  assert.equal(await page.evaluate(() => document.querySelector('article').innerHTML), CHECKLIST);
  assertQuiet(native);
  await native.close();
});

test('check boxes are disabled while sync blocks editing and while history is open', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note({ body: CHECKLIST })]) });
  const { page } = native;
  await page.evaluate(() => window.notebookSetSyncing(true));
  assert.deepEqual(await boxes(page), [[false, true], [false, true], [true, true]]);
  await page.evaluate(() => window.notebookSetSyncing(false));
  await page.keyboard.press('h');
  assert.deepEqual(await boxes(page), [[false, true], [false, true], [true, true]]);
  assertQuiet(native);
  await native.close();
});

test('reading-caret keys: a table of moves, selections and Esc', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'Caret', body: '<p>Some words here</p><p>Second line</p>' })]) });
  const { page } = native;
  const selection = () => page.evaluate(() => {
    const s = document.getSelection();
    return [s.toString(), s.focusNode?.nodeType === 3 ? s.focusNode.data : s.focusNode?.nodeName, s.focusOffset];
  });
  const cases = [
    [['Shift+ArrowRight'], ['S', 'Some words here', 1]],
    [['ArrowRight', 'ArrowRight'], ['', 'Some words here', 2]],
    [['Control+ArrowRight'], ['', 'Some words here', 4]],
    [['End'], ['', 'Some words here', 15]],
    [['Control+ArrowDown'], ['', 'Second line', 11]],
    [['ArrowDown', 'Home'], ['', 'Second line', 0]],
    [['Control+a'], ['Some words hereSecond line', null, null]],
    [['ArrowLeft'], ['', 'Some words here', 0]],
  ];
  for (const [keys, expected] of cases) {
    await page.click('[data-notes] [data-index]');
    await page.keyboard.press('Enter');
    for (const key of keys) await page.keyboard.press(key);
    const got = await selection();
    if (expected[1] === null) assert.equal(got[0].replace(/\s/g, ''), expected[0].replace(/\s/g, ''), keys.join());
    else assert.deepEqual(got, expected, keys.join());
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'ARTICLE');
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-index]')), true);
  assertQuiet(native);
  await native.close();
});

test('images preview from the keyboard and the mouse, export and give focus back', async () => {
  const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const body = `<p>Look <img src="${png}" alt="Beach"></p>`;
  const native = await openNotebook(browser, { bootstrap: notebook([note({ body })]) });
  const { page } = native;
  const img = 'article img';
  assert.deepEqual(await page.evaluate((s) => {
    const i = document.querySelector(s);
    return ['tabindex', 'role', 'aria-haspopup', 'aria-keyshortcuts', 'aria-label', 'title'].map((a) => i.getAttribute(a));
  }, img), ['0', 'button', 'dialog', 'Space', 'Preview Beach', 'Preview image · Space']);
  await page.focus(img);
  await page.keyboard.press(' ');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-image-close]')), true);
  await screenshot(page, 'notebook-image-preview.png');
  await page.keyboard.press('Control+s');
  const exported = await native.waitForCall('editor_export_attachment');
  assert.deepEqual(exported.args, { name: 'Beach', url: png });
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-image-close]')), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate((s) => [document.querySelector('[data-image-preview]').open,
    document.activeElement === document.querySelector(s)].join(), img), 'false,true');
  await page.click(img);
  assert.equal(await page.evaluate(() => document.querySelector('[data-image-preview]').open), true);
  await page.click('[data-image-close]');
  await page.keyboard.press('e');
  await page.click(img);
  assert.equal(await page.evaluate(() => document.querySelector('[data-image-preview]').open), false);
  await page.keyboard.type('!');
  await page.keyboard.press('Escape');
  const stored = (await native.waitForCall('editor_save_note')).args.payload.note.body;
  assert.doesNotMatch(stored, /tabindex|role=|aria-|title=/);
  assertQuiet(native);
  await native.close();
});

test('image export names follow the data type', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([note()]) });
  const { page } = native;
  const cases = [
    ['data:image/jpeg;base64,AA', '', 'Image.jpg'], ['data:image/svg+xml;base64,AA', ' ', 'Image.svg'],
    ['data:image/x-icon,AA', '', 'Image.ico'], ['data:image/png;base64,AA', ' Name ', 'Name'],
  ];
  for (const [i, [src, alt, name]] of cases.entries()) {
    await page.evaluate(([s, a]) => {
      const preview = document.querySelector('[data-image-preview]');
      preview.querySelector('img').setAttribute('src', s);
      preview.querySelector('img').setAttribute('alt', a);
      preview.showModal();
      document.querySelector('[data-image-export]').click();
      preview.close();
    }, [src, alt]);
    assert.equal((await native.waitForCall('editor_export_attachment', i + 1)).args.name, name);
  }
  await native.close();
});

test('random checklist toggles keep the stored checklist form', async () => {
  let seed = 11;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const native = await openNotebook(browser, { bootstrap: notebook([note({ body: CHECKLIST })]) });
  const { page } = native;
  for (let i = 0; i < 25; i++) await page.click(`article input.checklist-box >> nth=${random(3)}`);
  // Each toggle is saved at once.
  await native.waitForCall('editor_save_note', 25);
  for (const body of saved(native).map((n) => n.body)) {
    assert.match(body, /^<ul data-checklist=""><li data-checked="(true|false)">Buy milk<ul data-checklist=""><li data-checked="(true|false)">Oat milk<\/li><\/ul><\/li><li data-checked="(true|false)">Pack bag<\/li><\/ul>$/);
  }
  assertQuiet(native);
  await native.close();
});
