// The editing surface: code rules, lists and checklists, paste, links, tag
// suggestions and files put into a body.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import util from 'node:util';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, pressPhysical, screenshot } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const html = (page) => page.evaluate(() => document.querySelector('article').innerHTML);
const saved = (native) => native.named('editor_save_note').map((c) => c.args.payload.note);
// Puts a body into the editor with the caret at the "|" (or selects between two "|").
const setBody = (page, markup) => page.evaluate((m) => {
  const body = document.querySelector('article');
  body.innerHTML = m.replaceAll('|', '\uE000');
  const points = [];
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let at = node.data.indexOf('\uE000'); at >= 0; at = node.data.indexOf('\uE000')) {
      node.deleteData(at, 1);
      points.push([node, at]);
    }
  }
  body.focus();
  const [a, b = a] = points;
  document.getSelection().setBaseAndExtent(a[0], a[1], b[0], b[1]);
}, markup);
const pressed = (page) => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.format-bar [aria-pressed]')]
  .map((c) => [c.getAttribute('aria-label') ?? c.dataset.value ?? c.dataset.format, c.getAttribute('aria-pressed')])
  .filter(([, v]) => v === 'true')));
// Meaning, not engine markup: the block structure as a short text.
const shape = (page) => page.evaluate(() => {
  const walk = (node) => [...node.childNodes].map((n) => {
    if (n.nodeType === 3) return n.data.replace(/\u200b/g, '~');
    if (n.localName === 'br') return '/';
    const inner = walk(n);
    // The engine may keep a list inside the paragraph it came from.
    const kids = [...n.childNodes].filter((c) => c.nodeType !== 3 || c.data !== '');
    if (n.localName === 'p' && kids.length === 1 && /^[uo]l$/.test(kids[0].localName ?? '')) return inner;
    const mark = n.localName === 'ul' && n.hasAttribute('data-checklist') ? 'cl'
      : n.localName === 'li' && n.hasAttribute('data-checked') ? `li${n.getAttribute('data-checked') === 'true' ? '+' : '-'}` : n.localName;
    return `${mark}(${inner})`;
  }).join('');
  return walk(document.querySelector('article'));
});

async function editor(extra = {}) {
  const native = await openNotebook(browser, { bootstrap: notebook([note({ title: 'Edit', body: '<p>x</p>' })]), ...extra });
  await native.page.keyboard.press('e');
  return native;
}

test('code input rules: inline code, fences, leaving blocks', async () => {
  const native = await editor();
  const { page } = native;
  const cases = [
    // [body, keys, expected shape]
    ['<p>Run `pwd|</p>', ['`', ...' now'], 'p(Run code(pwd)~ now)'],
    ['<p>a ` b|</p>', ['`'], 'p(a ` b`)'],
    ['<p>a ``b|</p>', ['`'], 'p(a ``b`)'],
    ['<p>a \\`b|</p>', ['`'], 'p(a \\`b`)'],
    ['<p>a `|</p>', ['`'], 'p(a ``)'],
    ['<p>```sh|</p>', ['Enter'], 'pre(/)'],
    ['<p>```sh x|</p>', ['Enter'], 'p(```sh x)p(/)'],
    ['<pre>|<br></pre>', [...'pwd', 'Enter', ...'```', 'Enter'], 'pre(pwd/)p(/)'],
    ['<pre>one|<br>two</pre>', ['ArrowDown'], null],
    ['<pre>one<br>two|</pre>', ['ArrowDown'], 'pre(one/two)p(/)'],
    ['<pre>one<br>two|</pre><p>next</p>', ['ArrowDown', 'X'], 'pre(one/two)p(Xnext)'],
    ['<pre>a|</pre>', ['Tab'], /^pre\(a(\t|span\(\t\))\)$/],
  ];
  for (const [body, keys, expected] of cases) {
    await setBody(page, body);
    for (const key of keys) await page.keyboard.press(key);
    const got = await shape(page);
    if (expected instanceof RegExp) assert.match(got, expected, body);
    else if (expected !== null) assert.equal(got, expected, body);
    else assert.doesNotMatch(got, /p\(\/\)$|^pre\(\/\)$/, body);
  }
  // Typing never stores the caret guard after a code span.
  await page.clock.runFor(600);
  // The cases above save four times.
  await native.waitForCall('editor_save_note', 4);
  for (const n of saved(native)) assert.doesNotMatch(n.body, /<\/code>\u200b/);
  assertQuiet(native);
  await native.close();
});

test('the code block control toggles, also by its key', async () => {
  const native = await editor();
  const { page } = native;
  await setBody(page, '<p>|<br></p>');
  await page.keyboard.press('Control+Shift+C');
  await page.clock.runFor(100);
  assert.equal((await pressed(page))['Code block'], 'true');
  assert.match(await shape(page), /^pre\(/);
  await page.keyboard.press('Control+Shift+C');
  await page.clock.runFor(100);
  assert.equal((await pressed(page))['Code block'], undefined);
  assert.match(await shape(page), /^pre\(.*\)p\(\/\)$/);
  assertQuiet(native);
  await native.close();
});

test('random typing with backticks, Enter and arrows never stores a guard after code', async () => {
  let seed = 5;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const native = await editor();
  const { page } = native;
  const keys = ['`', '`', 'a', 'b', ' ', 'Enter', 'ArrowLeft', 'ArrowRight', 'ArrowDown', 'ArrowUp'];
  for (let i = 0; i < 160; i++) {
    await page.keyboard.press(keys[random(keys.length)]);
    if (random(10) === 0) await page.clock.runFor(500);
  }
  await page.keyboard.press('Escape');
  // The seeded run saves 33 times, the last on leaving.
  await native.waitForCall('editor_save_note', 33);
  for (const n of saved(native)) assert.doesNotMatch(n.body, /<\/code>\u200b/);
  assertQuiet(native);
  await native.close();
});

test('list keys: a table of Tab, Shift+Tab, Enter, Backspace and markers', async () => {
  const native = await editor();
  const { page } = native;
  const cases = [
    ['<p>|one</p><p>two|</p>', ['Tab'], /^ul\(li\(one\)li\(two\)\)$/],
    ['<p>|one</p><p>two|</p>', ['Tab', 'Tab'], /^ol\(li\(one\)li\(two\)\)$/],
    ['<p>|one</p><p>two|</p>', ['Tab', 'Tab', 'Shift+Tab'], /^(?!.*[uo]l\().*one.*two/],
    ['<ul><li>Parent</li><li>Child|</li></ul>', ['Tab'], /^ul\(li\(Parentul\(li\(Child\)\)\)\)$/],
    ['<ul><li>Parent</li><li>Child|</li></ul>', ['Tab', 'Shift+Tab'], /^ul\(li\(Parent\)li\(Child\)\)$/],
    ['<p>|<br></p>', ['Tab'], /^ul\(li\(/],
    ['<p>|<br></p>', ['Tab', 'Backspace'], /^(?!.*ul\()/],
    ['<p>1.|</p>', [' '], /^ol\(li\(/],
    ['<p>[]|</p>', [' ', ...'a'], /^cl\(li-\(a\)\)$/],
    ['<p>- [x]|</p>', [' ', ...'a'], /^cl\(li\+\(a\)\)$/],
    ['<ul data-checklist=""><li data-checked="false">Parent</li><li data-checked="false">Child|</li></ul>',
      ['Tab', 'Control+Enter', 'Shift+Tab'], /^cl\(li-\(Parent\)li\+\(Child\)\)$/],
    ['<ul data-checklist=""><li data-checked="false">a<ul data-checklist=""><li data-checked="false">|<br></li></ul></li></ul>',
      ['Enter'], /^cl\(li-\(a\)li-\(\/?\)\)$/],
    ['<ul data-checklist=""><li data-checked="false">a<ul data-checklist=""><li data-checked="false">|<br></li></ul></li></ul>',
      ['Enter', 'Enter'], /^cl\(li-\(a\)\)p\(\/\)$/],
    ['<ul data-checklist=""><li data-checked="true">done|</li></ul>', ['Enter', ...'n'], /^cl\(li\+\(done\)li-\(n\/?\)\)$/],
    ['<ul data-checklist=""><li data-checked="true">|done</li></ul>', ['Enter'], /^cl\(li-\(\/?\)li\+\(done\)\)$/],
    ['<ul data-checklist="FALSE"><li>a|</li></ul><p data-checked="true">b</p>', ['x'], /^ul\(li\(ax\)\)p\(b\)$/],
  ];
  for (const [body, keys, expected] of cases) {
    await setBody(page, body);
    for (const key of keys) await page.keyboard.press(key);
    assert.match(await shape(page), expected, `${body} ${keys.join(' ')}`);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'ARTICLE');
  }
  assertQuiet(native);
  await native.close();
});

test('checklist and list controls convert, also on another layout', async () => {
  const native = await editor();
  const { page } = native;
  await setBody(page, '<p>|<br></p>');
  await pressPhysical(page, 'е', 'KeyT', 2 | 8);
  await page.clock.runFor(100);
  assert.match(await shape(page), /^cl\(li-\(/);
  assert.deepEqual(await pressed(page), { Checklist: 'true' });
  await page.keyboard.type('a');
  await page.click('[data-format="insertUnorderedList"]');
  await page.clock.runFor(100);
  assert.match(await shape(page), /^ul\(li\(a/);
  assert.deepEqual(await pressed(page), { 'Bullet list': 'true' });
  await page.keyboard.press('Control+Shift+T');
  assert.match(await shape(page), /^cl\(li-\(a/);
  await pressPhysical(page, 'и', 'KeyB', 2);
  await page.keyboard.type('b');
  assert.match(await html(page), /<b>b<\/b>|font-weight/);
  assertQuiet(native);
  await native.close();
});

test('the checklist key turns only the lines it names into a checklist, never a neighbouring bullet list', async () => {
  const native = await editor();
  const { page } = native;
  const cases = [
    ['<ul><li>a</li><li>b</li></ul><p>|<br></p>', /^ul\(li\(a\)li\(b\)\)cl\(li-\(\/?\)\)$/],
    ['<p>|<br></p><ul><li>a</li></ul>', /^cl\(li-\(\/?\)\)ul\(li\(a\)\)$/],
    ['<ul><li>a</li></ul><p>|<br></p><ul><li>b</li></ul>', /^ul\(li\(a\)\)cl\(li-\(\/?\)\)ul\(li\(b\)\)$/],
    ['<ul data-checklist=""><li data-checked="true">a</li></ul><p>|<br></p>', /^cl\(li\+\(a\)li-\(\/?\)\)$/],
    ['<ul><li>a</li></ul><p>|x</p>', /^ul\(li\(a\)\)cl\(li-\(x\)\)$/],
    ['<ul><li>a|</li><li>b</li></ul>', /^cl\(li-\(a\)li-\(b\)\)$/],
  ];
  for (const [body, expected] of cases) {
    await setBody(page, body);
    await page.keyboard.press('Control+Shift+T');
    assert.match(await shape(page), expected, body);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'ARTICLE');
  }
  // The caret stays in the new item: typing lands there.
  await setBody(page, '<ul><li>a</li></ul><p>|<br></p>');
  await page.keyboard.press('Control+Shift+T');
  await page.keyboard.type('z');
  assert.match(await shape(page), /^ul\(li\(a\)\)cl\(li-\(z\/?\)\)$/);
  assertQuiet(native);
  await native.close();
});

test('paste takes text without markup, also into code blocks', async () => {
  const native = await editor();
  const { page } = native;
  const paste = (data) => page.evaluate((d) => {
    const transfer = new DataTransfer();
    for (const [type, value] of Object.entries(d)) transfer.setData(type, value);
    document.querySelector('article').dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, data);
  await setBody(page, '<pre>|<br></pre>');
  await paste({ 'text/plain': 'say "<b>hi</b>"\n  <img src=x onerror=alert(1)>', 'text/html': '<b>bold</b>' });
  assert.equal(await page.evaluate(() => document.querySelectorAll('article b, article img').length), 0);
  assert.match(await shape(page), /^pre\(say "<b>hi<\/b>"\/  <img src=x onerror=alert\(1\)>/);
  await setBody(page, '<p>|x</p>');
  await paste({ 'text/plain': 'plain', 'text/html': '<i>rich</i>' });
  assert.equal(await shape(page), 'p(plainx)');
  // A file copied in a file manager gives only its address: never pasted as text.
  await paste({ 'text/uri-list': 'file:///home/u/Report.pdf', 'text/plain': '/home/u/Report.pdf' });
  assert.equal(await shape(page), 'p(plainx)');
  assert.equal(await page.evaluate(() => document.querySelector('[data-status]').textContent), 'Could not read the attachment.');
  assertQuiet(native);
  await native.close();
});

test('the link prompt inserts web and mail links only', async () => {
  const native = await editor();
  const { page } = native;
  const cases = [['https://example.com/a b', 'https://example.com/a%20b'], ['ftp://example.com', null], ['example.com', null],
    ['mailto:a@b.c', 'mailto:a@b.c']];
  for (const [typed, href] of cases) {
    await setBody(page, '<p>|word|</p>');
    await page.click('.format-menu summary');
    await page.click('[data-format="createLink"]');
    assert.equal(await page.evaluate(() => document.activeElement.matches('[data-link-input]')), true);
    await page.keyboard.type(typed);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.querySelector('article a')?.getAttribute('href') ?? null), href, typed);
    assert.equal(await page.evaluate(() => document.getSelection().toString()), 'word');
  }
  assertQuiet(native);
  await native.close();
});

test('tag suggestions offer known tags at the caret', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'T', body: '<p>x</p>' }),
      note({ body: '<p>#Road_Trip #Travel #Traveler #a1 #a2 #a3 #a4 #a5 #a6 #a7</p>' })]),
  });
  const { page } = native;
  await page.keyboard.press('e');
  const options = () => page.evaluate(() => (document.querySelector('[data-tag-completion]').hidden ? null
    : [...document.querySelectorAll('#tag-suggestions [role=option]')].map((o) => o.textContent + (o.getAttribute('aria-selected') === 'true' ? '*' : ''))));
  const cases = [
    ['<p>|</p>', '#Road', [], ['#Road_Trip']],
    ['<p>|</p>', '#travel', [], ['#Traveler']],
    ['<p>|</p>', '#a', [], ['#a1', '#a2', '#a3', '#a4', '#a5', '#a6']],
    ['<p>|</p>', '#a', ['ArrowUp'], ['#a1', '#a2', '#a3', '#a4', '#a5', '#a6*']],
    ['<p>|</p>', 'x#Ro', [], null],
    ['<p>|</p>', '##Ro', [], null],
    ['<p>|</p>', '#Road', ['Escape', 'ArrowLeft'], null],
  ];
  for (const [body, typed, keys, expected] of cases) {
    await setBody(page, body);
    await page.keyboard.type(typed);
    await page.clock.runFor(100);
    for (const key of keys) {
      await page.keyboard.press(key);
      await page.clock.runFor(100);
    }
    // A loaded machine may deliver the last keys after the first timer run.
    for (let i = 0; i < 20 && !util.isDeepStrictEqual(await options(), expected); i += 1) await page.clock.runFor(50);
    assert.deepEqual(await options(), expected, `${typed} ${keys}`);
  }
  await setBody(page, '<p>|</p>');
  await page.keyboard.type('#Road');
  await page.clock.runFor(100);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.match(await page.evaluate(() => document.querySelector('article').textContent), /^#Road_Trip\s$/);
  // Inside a word the whole word is replaced.
  await setBody(page, '<p>#Ro|ad</p>');
  await page.keyboard.type('a');
  await page.keyboard.press('Backspace');
  await page.clock.runFor(100);
  await page.click('#tag-suggestions [role=option]');
  assert.match(await page.evaluate(() => document.querySelector('article').textContent), /^#Road_Trip\s$/);
  assertQuiet(native);
  await native.close();
});

test('files: images and attachments are built as text-safe elements; the size limit holds', async () => {
  const native = await editor({ expectViolations: null });
  const { page } = native;
  // A picture's bytes begin as a PNG's (a file that does not is refused).
  const drop = (name, type, size) => page.evaluate(([n, t, s]) => {
    const transfer = new DataTransfer();
    const bytes = new Uint8Array(s);
    if (t.startsWith('image/')) bytes.set([137, 80, 78, 71, 13, 10, 26, 10].slice(0, s));
    transfer.items.add(new File([bytes], n, { type: t }));
    const body = document.querySelector('article');
    const box = body.getBoundingClientRect();
    body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.top + 5 }));
  }, [name, type, size]);
  const status = () => page.evaluate(() => document.querySelector('[data-status]').textContent);
  await setBody(page, '<p>|</p>');
  await drop('"><b>x</b>.png', 'image/png', 8);
  await page.waitForFunction(() => document.querySelector('article img') !== null);
  assert.equal(await page.evaluate(() => [document.querySelector('article img').alt, document.querySelectorAll('article b').length].join()),
    '"><b>x</b>.png,0');
  await drop('a<i>.pdf', 'application/pdf', 4);
  await page.waitForFunction(() => document.querySelector('article a[data-attachment]') !== null);
  assert.equal(await page.evaluate(() => document.querySelector('article a[data-attachment]').textContent), '↳ a<i>.pdf');
  assert.equal(await page.evaluate(() => document.querySelectorAll('article i').length), 0);
  // A dropped video is left to the native side, which stages it.
  const shapeBefore = await shape(page);
  await drop('clip.mp4', '', 4);
  assert.equal(await status(), '');
  assert.equal(await shape(page), shapeBefore);
  // The limit: 25,164,800 bytes go in, one more is refused before reading.
  // The two files dropped above are saved first.
  await native.waitForCall('editor_save_note', 2);
  const before = saved(native).length;
  await drop('big.bin', 'application/octet-stream', 25164800);
  await page.waitForFunction(() => document.querySelectorAll('article a[data-attachment]').length === 2, null, { timeout: 120000 });
  // The save carries the whole file: give it time to arrive.
  for (let i = 0; i < 600 && saved(native).length < before + 1; i++) await new Promise((r) => setTimeout(r, 100));
  const bodyAfterFirst = await html(page);
  await drop('bigger.bin', 'application/octet-stream', 25164801);
  assert.equal(await status(), 'Attachments other than videos must be 24 MB or smaller.');
  assert.equal(await html(page), bodyAfterFirst);
  assert.equal(saved(native).length, before + 1);
  // Leaving the note while a file is read cancels it.
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(3000000)], 'late.pdf', { type: 'application/pdf' }));
    document.querySelector('article').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    document.querySelector('[data-done]').click();
  });
  await page.waitForFunction(() => document.querySelector('[data-status]').textContent.startsWith('Attachment canceled'));
  assert.equal(await status(), 'Attachment canceled. Return to the note and try again.');
  await screenshot(page, 'notebook-editing.png');
  assertQuiet(native);
  await native.close();
});
