// The notebook window at the window's default and minimum sizes: nothing
// overflows, the footer stays in the window, state changes move nothing else,
// and every control can be reached with the keyboard with visible focus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, notebook, note, screenshot, startMediaServer, defaultBootstrap, START_TIME,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const SIZES = [{ width: 960, height: 650 }, { width: 620, height: 430 }];
const tags = '#travel #japan #food #work #ideas #books #music #garden';
const sample = () => [
  note({ title: 'Packing for the long trip to Japan with a title that goes on and on', updated: START_TIME,
    body: `<h2>Checklist</h2><ul data-checklist><li data-checked="true">Passport</li><li data-checked="false">Adapter</li></ul>` +
      `<p>Remember the ${tags} and a very long word ${'x'.repeat(120)} that must wrap.</p><pre>code block line</pre>`,
    history: [{ title: 'Packing', body: '<p>old</p>', date: START_TIME - 5000, device: 'Phone' }] }),
  note({ title: 'Groceries', body: '<p>Milk, eggs #food</p>', updated: START_TIME - 1000 }),
  note({ title: '', body: '<p>Untitled thoughts #ideas</p>', updated: START_TIME - 2000 }),
  ...Array.from({ length: 12 }, (_, i) => note({ title: `Meeting ${i + 1}`, body: `<p>Agenda ${i} #work</p>`,
    updated: START_TIME - 3000 - i })),
];

const measure = (page) => page.evaluate(() => {
  const box = (s) => {
    const r = document.querySelector(s)?.getBoundingClientRect();
    return r ? { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) } : null;
  };
  const overflowing = [...document.querySelectorAll('#notebook-ui *')].filter((el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.right > window.innerWidth + 0.5 && getComputedStyle(el).position !== 'fixed';
  }).map((el) => el.tagName + (el.className ? `.${el.className}` : ''));
  return {
    scrollWidth: document.documentElement.scrollWidth,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    footer: box('footer'),
    body: box('article'),
    list: box('[data-notes]'),
    search: box('.note-search'),
    sort: box('[data-sort]'),
    header: box('.note-header'),
    dates: box('.note-dates'),
    tags: box('[data-note-tags]'),
    buttons: [...document.querySelectorAll('footer button:not([hidden])')].map((b) => b.getBoundingClientRect().x),
    overflowing,
  };
});

for (const size of SIZES) {
  test(`layout at ${size.width}×${size.height}`, async () => {
    const native = await openNotebook(browser, { viewport: size, bootstrap: { ...notebook(sample()), hasSync: true } });
    const { page } = native;
    const m = await measure(page);
    assert.ok(m.scrollWidth <= m.innerWidth, `horizontal overflow: ${m.scrollWidth} > ${m.innerWidth}`);
    assert.deepEqual(m.overflowing, []);
    assert.ok(m.footer.y + m.footer.h <= m.innerHeight, `footer leaves the window: ${JSON.stringify(m.footer)}`);
    assert.ok(m.body.h >= 120, `note body only ${m.body.h}px high`);
    assert.ok(m.list.h >= 60, `list only ${m.list.h}px high`);
    await screenshot(page, `notebook-${size.width}x${size.height}.png`);

    // No layout jump: a status text, the syncing indicator and a marked row move nothing else.
    const keys = ['footer', 'body', 'list', 'search', 'sort', 'header', 'dates', 'tags', 'buttons'];
    const pick = (x) => Object.fromEntries(keys.map((k) => [k, x[k]]));
    const base = pick(await measure(page));
    await native.deliver('tarnix://status', 'Could not save notes. Your edits are still open, and this text is long.');
    assert.deepEqual(pick(await measure(page)), base, 'status text');
    await native.deliver('tarnix://sync-progress', { hasSync: true, syncing: true, blockEditing: false });
    assert.deepEqual(pick(await measure(page)), base, 'syncing indicator');
    await screenshot(page, `notebook-${size.width}x${size.height}-syncing.png`);
    await native.deliver('tarnix://sync-progress', { hasSync: true, syncing: false });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(pick(await measure(page)), base, 'marked row');

    // The history pane and the delete dialog, for the eye.
    await page.keyboard.press('h');
    await screenshot(page, `notebook-${size.width}x${size.height}-history.png`);
    assert.ok((await measure(page)).scrollWidth <= size.width);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+Backspace');
    await screenshot(page, `notebook-${size.width}x${size.height}-delete.png`);
    await page.keyboard.press('Escape');
    await page.click('input[type=search]');
    await page.keyboard.type('#work');
    await screenshot(page, `notebook-${size.width}x${size.height}-search.png`);
    assertQuiet(native);
    await native.close();
  });
}

// A status text the footer cuts short (a refused import names its sizes) is
// shown whole over the panes until the next key press; the line keeps it.
const LONG_STATUS = 'The export cannot be imported: its notes and attachments come to 141.2 MB, and the vault can ' +
  'hold 128.0 MB (it holds 20.4 MB now). Nothing was added.';
for (const size of SIZES) {
  test(`a status text cut short is shown whole above the footer at ${size.width}×${size.height}`, async () => {
    const native = await openNotebook(browser, { viewport: size, bootstrap: notebook(sample()) });
    const { page } = native;
    const whole = () => page.evaluate(() => {
      const box = document.querySelector('[data-status-whole]');
      const r = box.getBoundingClientRect();
      const footer = document.querySelector('footer').getBoundingClientRect();
      return { shown: !box.hidden && r.height > 0, text: box.textContent,
        line: document.querySelector('[data-status]').textContent,
        inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= footer.top };
    });
    await native.deliver('tarnix://status', 'Saved');
    assert.equal((await whole()).shown, false, 'a text that fits');
    await native.deliver('tarnix://dialog-notice', { kind: 'import_error', message: LONG_STATUS });
    let seen = await whole();
    assert.ok(seen.shown && seen.inside, JSON.stringify(seen));
    assert.equal(seen.text, LONG_STATUS);
    await screenshot(page, `notebook-${size.width}x${size.height}-long-status.png`);
    await page.keyboard.press('Shift');
    seen = await whole();
    assert.equal(seen.shown, false, 'a key press puts it away');
    assert.equal(seen.line, LONG_STATUS, 'the status line keeps the text');
    await native.deliver('tarnix://dialog-notice', { kind: 'import_error', message: LONG_STATUS });
    assert.equal((await whole()).shown, false, 'the same text again does not bring it back');
    assertQuiet(native);
    await native.close();
  });
}

// The narrow size wraps the footer, which gives the status line the more
// room of the two: a text that fits there is cut at the default size.
test('a status text that fits is shown whole once a resize leaves the status line too little room', async () => {
  const native = await openNotebook(browser, { viewport: SIZES[1], bootstrap: notebook(sample()) });
  const { page } = native;
  const state = () => page.evaluate(() => {
    const line = document.querySelector('[data-status]');
    return { cut: line.scrollWidth > line.clientWidth, shown: !document.querySelector('[data-status-whole]').hidden };
  });
  await native.deliver('tarnix://status', 'Imported 12 notes today.');
  assert.deepEqual(await state(), { cut: false, shown: false });
  await page.setViewportSize(SIZES[0]);
  await page.waitForFunction(() => !document.querySelector('[data-status-whole]').hidden, null, { timeout: 2000 });
  assert.deepEqual(await state(), { cut: true, shown: true });
  await page.setViewportSize(SIZES[1]);
  await page.waitForFunction(() => document.querySelector('[data-status-whole]').hidden, null, { timeout: 2000 });
  assertQuiet(native);
  await native.close();
});

// Plain notes first, then enough tagged ones to fill the tag panel past its
// More button: the panel must not squeeze the list.
const plainThenTagged = () => [
  ...Array.from({ length: 12 }, (_, i) => note({ title: `Plan ${i + 1}`, body: `<p>Step ${i}</p>`,
    updated: START_TIME - i })),
  note({ title: 'Trip', body: `<p>${tags}</p>`, updated: START_TIME - 100 }),
];

for (const [size, rows] of [[SIZES[0], 6], [SIZES[1], 3]]) {
  test(`the list shows ${rows} whole rows beside a full tag panel at ${size.width}×${size.height}`, async () => {
    const native = await openNotebook(browser, { viewport: size, bootstrap: notebook(plainThenTagged()) });
    const { page } = native;
    const seen = await page.evaluate(() => {
      const inside = (box, r) => r.height > 0 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
      const list = document.querySelector('[data-notes]').getBoundingClientRect();
      const panel = document.querySelector('[data-tag-counts]').getBoundingClientRect();
      const more = document.querySelector('[data-tag-more]');
      const footer = document.querySelector('footer').getBoundingClientRect();
      return {
        rows: [...document.querySelectorAll('[data-notes] .note-row')]
          .filter((row) => inside(list, row.getBoundingClientRect())).length,
        tags: [...document.querySelectorAll('[data-tag-counts] button')]
          .filter((b) => inside(panel, b.getBoundingClientRect())).length,
        more: !more.hidden && more.getBoundingClientRect().bottom <= footer.top,
      };
    });
    assert.ok(seen.rows >= rows, `only ${seen.rows} whole rows`);
    assert.ok(seen.tags >= 1, 'no tag of the panel is in view');
    assert.ok(seen.more, 'the More button is out of view');
    await screenshot(page, `notebook-${size.width}x${size.height}-tag-panel.png`);
    assertQuiet(native);
    await native.close();
  });
}

test('at 760 px and narrower the wide labels give way; at 761 px they show', async () => {
  const media = await startMediaServer();
  try {
    const video = { id: 'c1'.padStart(32, '0'), name: 'clip.webm', size: 1000, duration: 2000 };
    const native = await openNotebook(browser, {
      media, viewport: { width: 761, height: 650 },
      bootstrap: notebook([note({ title: 'Clip', body: '<p>about</p>', video })]),
    });
    const { page } = native;
    const shown = () => page.evaluate(() => {
      const visible = (s) => document.querySelector(s).getBoundingClientRect().width > 0;
      return {
        fullScreenWord: visible('[data-video-fullscreen] span'),
        saveWord: visible('[data-video-save] span'),
        searchHint: visible('.note-search kbd'),
        footerMinHeight: getComputedStyle(document.querySelector('footer')).minHeight,
      };
    });
    const wide = { fullScreenWord: true, saveWord: true, searchHint: true, footerMinHeight: 'auto' };
    const narrow = { fullScreenWord: false, saveWord: false, searchHint: false, footerMinHeight: '70px' };
    for (const [width, expected] of [[761, wide], [760, narrow], [620, narrow], [761, wide]]) {
      await page.setViewportSize({ width, height: 650 });
      assert.deepEqual(await shown(), expected, `at ${width} px`);
    }
    await screenshot(page, 'video-note-760.png');
    assertQuiet(native);
    await native.close();
  } finally {
    await media.close();
  }
});

test('the launch draft takes the whole width; the library gives the list a quarter, at least 200 px', async () => {
  const cases = [
    // [launch draft, viewport width, side pane width or null when hidden]
    [true, 960, null],
    [true, 620, null],
    [false, 960, 240],
    [false, 620, 200],
  ];
  for (const [launchDraft, width, paneWidth] of cases) {
    const bootstrap = launchDraft ? defaultBootstrap({ launchDraft: true }) : notebook(sample());
    const native = await openNotebook(browser, { viewport: { width, height: 650 }, bootstrap });
    const { page } = native;
    const m = await page.evaluate(() => {
      const w = (s) => Math.round(document.querySelector(s).getBoundingClientRect().width);
      return { body: w('.notebook-body'), pane: w('aside') || null, main: w('main'), article: w('article') };
    });
    const label = `${launchDraft ? 'draft' : 'library'} at ${width}`;
    assert.equal(m.pane, paneWidth, label);
    assert.equal(m.main, m.body - (paneWidth ?? 0), label);
    assert.ok(m.article >= m.main - 2, `${label}: the note body is ${m.article} of ${m.main} px`);
    if (launchDraft) await screenshot(page, `launch-draft-${width}.png`);
    assertQuiet(native);
    await native.close();
  }
});

test('a keyboard-only walk reaches every control with visible focus', async () => {
  for (const size of SIZES) {
    const native = await openNotebook(browser, { viewport: size, bootstrap: notebook(sample()) });
    const { page } = native;
    const seen = [];
    await page.evaluate(() => document.activeElement?.blur());
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const info = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        // The search box shows its focus on the field around it.
        const style = getComputedStyle(el.closest('.note-search') ?? el);
        const r = el.getBoundingClientRect();
        const visibleFocus = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
        const inView = r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
        const name = el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30) || el.tagName;
        return { name: `${el.tagName.toLowerCase()}:${name}`, visibleFocus, inView };
      });
      // Past the last control focus leaves the page once, then wraps to the first.
      if (!info) continue;
      if (seen.some((x) => x.name === info.name && x.index === i)) break;
      if (seen.length && info.name === seen[0].name) break;
      seen.push(info);
    }
    const names = seen.map((s) => s.name);
    for (const want of ['input:Search all notes by text or #tag', 'button:Sort notes', 'button:Ctrl N New note',
      'button:E Edit', 'button:↑ ↓ Notes', 'button:Ctrl Backspace Delete note', 'button:H History']) {
      assert.ok(names.includes(want), `${want} not reached at ${size.width}: ${names.join(' | ')}`);
    }
    assert.ok(names.some((n) => n.startsWith('button:Packing')), 'the marked row is reachable');
    assert.ok(names.some((n) => n.startsWith('button:#')), 'tag buttons are reachable');
    assert.equal(names.filter((n) => n.startsWith('button:Meeting')).length, 0, 'only the marked row takes Tab');
    for (const s of seen) {
      assert.ok(s.visibleFocus, `no visible focus on ${s.name} at ${size.width}`);
      assert.ok(s.inView, `${s.name} is out of view at ${size.width}`);
    }
    assertQuiet(native);
    await native.close();
  }
});

test('key hints follow the platform and formatting controls get their names', async () => {
  // The wordmark is drawn in the frame after the page's mount.
  const drawn = (page) => page.waitForFunction(() => document.querySelector('[data-variant="Library"] canvas.wordmark')
    ?.getContext('2d').getImageData(0, 0, 236, 32).data.some((v) => v > 0), null, { timeout: 5000 }).then(() => true, () => false);
  const read = async (page) => ({ ...await page.evaluate(() => {
    const section = document.querySelector('[data-variant="Library"]');
    const texts = [...section.querySelectorAll('kbd')].map((k) => k.textContent)
      .concat([...section.querySelectorAll('[title]')].map((e) => e.title));
    const keys = [...section.querySelectorAll('[aria-keyshortcuts]')].map((e) => e.getAttribute('aria-keyshortcuts'));
    const control = (s) => {
      const el = section.querySelector(s);
      return [el.getAttribute('aria-label'), el.title];
    };
    return {
      mac: texts.some((t) => /[⌘⇧⌫↩]/.test(t)),
      meta: keys.some((k) => k.includes('Meta+')),
      bold: control('[data-format="bold"]'),
      bullets: control('[data-format="insertUnorderedList"]'),
      checklistKeys: section.querySelector('[data-format="insertChecklist"]').getAttribute('aria-keyshortcuts'),
      newVideo: [section.querySelector('[data-new-video] kbd').textContent,
        section.querySelector('[data-new-video]').getAttribute('aria-keyshortcuts')],
      deleteHint: section.querySelector('[data-note-delete] kbd').textContent,
    };
  }), wordmark: await drawn(page) });
  const other = await openNotebook(browser, { bootstrap: notebook([note()]) });
  assert.deepEqual(await read(other.page), {
    mac: false, meta: false, bold: ['B Bold Ctrl B', 'B Bold Ctrl B'],
    bullets: ['Bullet list', 'Bullet list · Ctrl Shift L'], checklistKeys: 'Control+Shift+T',
    newVideo: ['Ctrl Shift N', 'Control+Shift+N'], deleteHint: 'Ctrl Backspace', wordmark: true,
  });
  assertQuiet(other);
  await other.close();
  const mac = await openNotebook(browser, { bootstrap: { ...notebook([note()]), platform: 'macos' } });
  const m = await read(mac.page);
  assert.equal(m.mac, true);
  assert.deepEqual(m.newVideo, ['⌥ ⌘ N', 'Alt+Meta+N']);
  assert.deepEqual(m.bold, ['B Bold ⌘ B', 'B Bold ⌘ B']);
  assertQuiet(mac);
  await mac.close();
});

test('until the start-up data is in, the empty library shows a turning ring, not a blank window', async () => {
  let answer;
  const answered = new Promise((r) => { answer = r; });
  const native = await openNotebook(browser, {
    clock: false,
    waitForMount: false,
    handlers: { bootstrap_editor: async () => { await answered; return defaultBootstrap(); } },
  });
  const { page } = native;
  const ring = () => page.evaluate(() => {
    const section = document.querySelector('#notebook-ui > section');
    const style = getComputedStyle(section, '::before');
    const box = section.getBoundingClientRect();
    return { empty: section.childElementCount === 0, content: style.content, width: style.width, height: box.height > 0 };
  });
  await native.waitForCall('bootstrap_editor');
  assert.deepEqual(await ring(), { empty: true, content: '""', width: '28px', height: true });
  for (const [width, height] of [[960, 650], [620, 430]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, `notebook-waiting-${width}x${height}.png`);
  }
  answer();
  await native.waitForCall('editor_ready');
  assert.equal((await ring()).content, 'none');
  assertQuiet(native);
  await native.close();
});
