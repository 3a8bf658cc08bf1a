// The note list: rows, selection, sort, keys, new notes, search, tags and the
// tag panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, notebook, note, pressPhysical, defaultBootstrap, START_TIME, startMediaServer, screenshot,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const rowTitles = (page) => page.evaluate(() => [...document.querySelectorAll('[data-notes] [data-index]')]
  .map((r) => r.querySelector('.note-row-title').textContent));
const shownTitle = (page) => page.evaluate(() => document.querySelector('[data-title-view]').textContent);
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a?.matches('[data-index]') ? `row:${a.querySelector('.note-row-title').textContent}`
    : a?.matches('input[type=search]') ? 'search' : a?.dataset?.tag ? `tag:${a.dataset.tag}`
      : a?.matches('[data-tag-more]') ? 'more' : a?.tagName.toLowerCase();
});
const marked = (page) => page.evaluate(() => [...document.querySelectorAll('[data-notes] [aria-current="true"]')]
  .map((r) => r.querySelector('.note-row-title').textContent));
const panel = (page) => page.evaluate(() => ({
  buttons: [...document.querySelectorAll('[data-tag-counts] [data-tag]')].map((b) => [b.dataset.tag,
    b.getAttribute('aria-label'), b.getAttribute('aria-pressed')]),
  more: document.querySelector('[data-tag-more]').hidden ? null
    : [document.querySelector('[data-tag-more]').textContent, document.querySelector('[data-tag-more]').getAttribute('aria-expanded')],
  text: document.querySelector('[data-tag-counts]').textContent,
}));
const typeSearch = async (page, text) => {
  await page.click('input[type=search]');
  await page.fill('input[type=search]', text);
};

test('chips merge tags split by formatting and differing in case', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ body: '<p>Checklist #<b>Travel</b> #travel #Japan #Road_Trip</p>' })]),
  });
  const chips = await native.page.evaluate(() => [...document.querySelectorAll('.note-row-tags span')].map((s) => s.textContent));
  assert.deepEqual(chips, ['#Travel', '#Japan', '#Road_Trip']);
  assertQuiet(native);
  await native.close();
});

test('the tag panel counts, collapses to six and expands with More', async () => {
  const tags = ['#alpha', '#bravo', '#charlie', '#delta', '#echo', '#foxtrot', '#golf', '#hotel'];
  const native = await openNotebook(browser, {
    bootstrap: notebook([
      note({ title: 'A', body: `<p>${tags.join(' ')} #Travel</p>` }),
      note({ title: 'B', body: '<p>#TRAVEL</p>' }),
      note({ title: 'C', body: '<p>none</p>' }),
    ]),
  });
  const { page } = native;
  let state = await panel(page);
  assert.equal(state.buttons.length, 6);
  assert.deepEqual(state.more, ['More', 'false']);
  await page.click('[data-tag-more]');
  state = await panel(page);
  assert.equal(state.buttons.length, 9);
  assert.deepEqual(state.more, ['Less', 'true']);
  assert.deepEqual(state.buttons.find((b) => b[0] === '#travel'), ['#travel', '#Travel, 2 notes', 'false']);
  assert.equal(await focused(page), 'tag:#golf');
  await page.keyboard.press('Home');
  assert.equal(await focused(page), 'tag:#alpha');
  await page.keyboard.press('End');
  assert.equal(await focused(page), 'more');
  await page.keyboard.press('Enter');
  state = await panel(page);
  assert.equal(state.buttons.length, 6);
  assert.deepEqual(state.more, ['More', 'false']);
  assert.equal(await focused(page), 'more');
  // A panel button toggles its tag in the search and keeps focus.
  await page.click('[data-tag="#bravo"]');
  assert.equal(await page.inputValue('input[type=search]'), '#bravo');
  assert.equal(await focused(page), 'tag:#bravo');
  assert.deepEqual(await rowTitles(page), ['A']);
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), 'row:A');
  assertQuiet(native);
  await native.close();
});

test('search combines words and tags; a tag link toggles its tag', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([
      note({ title: 'Packing', body: '<p>The checklist for the trip #travel #Japan</p>' }),
      note({ title: 'Packing list', body: '<p>checklist #travel</p>' }),
      note({ title: 'Other', body: '<p>packing checklist #Japan</p>' }),
      note({ title: 'Nothing', body: '<p>plain</p>' }),
    ]),
  });
  const { page } = native;
  await typeSearch(page, 'packing checklist #TRAVEL #japan');
  assert.deepEqual(await rowTitles(page), ['Packing']);
  assert.equal(await shownTitle(page), 'Packing');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-note-tags] a')]
    .map((a) => [a.textContent, a.getAttribute('aria-current')])), [['#travel', 'true'], ['#Japan', 'true']]);
  await page.click('[data-note-tags] a:text("#Japan")');
  assert.equal(await page.inputValue('input[type=search]'), 'packing checklist #TRAVEL');
  assert.equal(await focused(page), 'search');
  assert.deepEqual(await rowTitles(page), ['Packing', 'Packing list']);
  // Excerpts with text terms start near the match.
  await page.fill('input[type=search]', 'trip');
  assert.deepEqual(await page.evaluate(() => document.querySelector('[data-notes] small').textContent),
    'The checklist for the trip #travel #Japan');
  await page.fill('input[type=search]', 'zebra');
  assert.equal(await page.evaluate(() => document.querySelector('[data-notes]').textContent), 'No matching notes');
  assert.equal(await shownTitle(page), 'Packing');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('input[type=search]'), '');
  assert.equal(await focused(page), 'row:Packing');
  assert.equal((await rowTitles(page)).length, 4);
  assertQuiet(native);
  await native.close();
});

test('the Videos button filters video notes, and video rows show their length', async () => {
  const video = (duration) => ({ id: 'a'.repeat(32), name: 'clip.webm', size: 1000, duration });
  const media = await startMediaServer();
  const native = await openNotebook(browser, {
    media,
    bootstrap: notebook([
      note({ title: 'Two seconds', video: video(2000) }),
      note({ title: 'Twelve minutes', video: video(725000) }),
      note({ title: 'An hour', video: video(3723000) }),
      note({ title: 'Unknown', video: { id: 'b'.repeat(32), name: 'x' } }),
      note({ title: 'Text' }),
    ]),
  });
  const { page } = native;
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.video-row .note-row-video')].map((t) => t.textContent)),
    ['▶ 0:02', '▶ 12:05', '▶ 1:02:03', '▶']);
  assert.deepEqual((await panel(page)).buttons[0], ['is:video', 'Videos, 4 notes', 'false']);
  await page.click('[data-tag="is:video"]');
  assert.deepEqual(await rowTitles(page), ['Two seconds', 'Twelve minutes', 'An hour', 'Unknown']);
  assert.equal(await page.inputValue('input[type=search]'), 'is:video');
  await page.click('[data-tag="is:video"]');
  assert.equal((await rowTitles(page)).length, 5);
  assertQuiet(native);
  await native.close();
  await media.close();
  const plain = await openNotebook(browser, { bootstrap: notebook([note({ title: 'Text', body: '<p>#x</p>' })]) });
  assert.deepEqual((await panel(plain.page)).buttons.map((b) => b[0]), ['#x']);
  await plain.close();
});

test('sort orders: titles by the collator, ties to the later note, S cycles and saves', async () => {
  const t = START_TIME;
  const native = await openNotebook(browser, {
    bootstrap: notebook([
      note({ title: 'Note 10', created: t - 5000, updated: t - 1000 }),
      note({ title: 'note 2', created: t - 4000, updated: t - 1000 }),
      note({ title: '', created: t - 3000, updated: t - 9000 }),
      note({ title: 'Élan', created: t - 2000, updated: t - 8000 }),
      note({ title: 'elan', created: t - 1000, updated: t - 7000 }),
      note({ title: ' ', created: t - 86400000 * 40, updated: t - 7000 }),
    ]),
  });
  const { page } = native;
  // Untitled notes show their creation time (summer time in October).
  assert.deepEqual(await rowTitles(page),
    ['note 2', 'Note 10', 'Oct 18, 2026, 00:04:10', 'elan', 'Élan', 'Nov 26, 2026, 23:04:07']);
  await page.focus('[data-notes] [data-index="1"]');
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('s');
    order.push(await page.evaluate(() => document.querySelector('[data-sort-label]').textContent));
    assert.equal(await focused(page), 'row:note 2');
  }
  assert.deepEqual(order, ['Newest first', 'Oldest first', 'Title A–Z', 'Last edited']);
  await native.waitForCall('editor_save', 4);
  assert.deepEqual(native.named('editor_save').map((c) => c.args.payload.sort), ['newest', 'oldest', 'title', 'updated']);
  await page.click('[data-sort]');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.order), 'updated');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.querySelector('[data-sort]').title), 'Sort notes · Title A–Z · S to cycle');
  assert.equal(await focused(page), 'button');
  assert.deepEqual(await rowTitles(page),
    ['elan', 'Élan', 'note 2', 'Note 10', 'Nov 26, 2026, 23:04:07', 'Oct 18, 2026, 00:04:10']);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[role=menuitemradio]')]
    .map((b) => b.getAttribute('aria-checked'))), ['false', 'false', 'false', 'true']);
  assertQuiet(native);
  await native.close();
});

test('random lists with ties and invalid times keep the tie-break', async () => {
  let seed = 99;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const times = [START_TIME, START_TIME - 1000, START_TIME - 2000, null, 'x', NaN, 8.64e15 + 1];
  const notes = Array.from({ length: 40 }, (_, i) => note({
    title: ['Same', 'same', 'Sáme', 'Other', ''][Math.floor(rnd() * 5)],
    created: times[Math.floor(rnd() * times.length)],
    updated: times[Math.floor(rnd() * times.length)],
    id: `${i + 1}`,
  }));
  for (const order of ['updated', 'newest', 'oldest']) {
    const native = await openNotebook(browser, { bootstrap: notebook(notes, order) });
    const indexes = await native.page.evaluate(() => [...document.querySelectorAll('[data-notes] [data-index]')]
      .map((r) => Number(r.dataset.index)));
    const key = (n) => (typeof n[order === 'updated' ? 'updated' : 'created'] === 'number'
      && Number.isFinite(n[order === 'updated' ? 'updated' : 'created'])
      && !Number.isNaN(new Date(n[order === 'updated' ? 'updated' : 'created']).getTime())
      ? n[order === 'updated' ? 'updated' : 'created'] : null);
    for (let i = 1; i < indexes.length; i++) {
      const a = key(notes[indexes[i - 1]]);
      const b = key(notes[indexes[i]]);
      const context = `${order} at ${i}: ${a} then ${b}`;
      if (a === null || b === null) {
        // Notes without a valid time come after those with one.
        assert.ok(b === null, context);
        if (a === null) assert.ok(indexes[i - 1] > indexes[i], context);
      } else if (a === b) {
        assert.ok(indexes[i - 1] > indexes[i], context);
      } else {
        assert.ok(order === 'oldest' ? a < b : a > b, context);
      }
    }
    assertQuiet(native);
    await native.close();
  }
});

test('keys move through rows, open notes and make new ones, also on other layouts', async () => {
  const notes = Array.from({ length: 30 }, (_, i) => note({ title: `Row ${String(i).padStart(2, '0')}`, updated: START_TIME - i }));
  const native = await openNotebook(browser, {
    bootstrap: { ...notebook(notes), selectedNoteId: notes[3].id },
  });
  const { page } = native;
  assert.equal(await focused(page), 'row:Row 03');
  assert.deepEqual(await marked(page), ['Row 03']);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'row:Row 04');
  assert.equal(await shownTitle(page), 'Row 04');
  await page.keyboard.press('Home');
  assert.equal(await focused(page), 'row:Row 00');
  // PageDown: the last row whose top lies within one list height.
  const expected = await page.evaluate(() => {
    const list = document.querySelector('[data-notes]');
    const rows = [...list.querySelectorAll('[data-index]')];
    const top = rows[0].getBoundingClientRect().top;
    return rows.filter((r) => r.getBoundingClientRect().top - top < list.clientHeight).at(-1)
      .querySelector('.note-row-title').textContent;
  });
  await page.keyboard.press('PageDown');
  assert.equal(await focused(page), `row:${expected}`);
  await page.keyboard.press('End');
  assert.equal(await focused(page), 'row:Row 29');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), 'article');
  // Other layouts: the physical keys count.
  await page.focus('[data-notes] [aria-current="true"]');
  await pressPhysical(page, 'ы', 'KeyS');
  assert.equal(await page.evaluate(() => document.querySelector('[data-sort-label]').textContent), 'Newest first');
  await pressPhysical(page, 'л', 'KeyK', 2);
  assert.equal(await focused(page), 'search');
  await page.keyboard.press('Escape');
  // The sort change above is saved first.
  await native.waitForCall('editor_save', 1);
  const saves = native.named('editor_save').length;
  await pressPhysical(page, 'т', 'KeyN', 2);
  const save = await native.waitForCall('editor_save', saves + 1);
  assert.equal(save.args.payload.notes.length, 31);
  const added = save.args.payload.notes[30];
  assert.deepEqual({ ...added, id: 'x' }, { id: 'x', title: '', body: '<p><br></p>', created: START_TIME,
    updated: START_TIME, device: 'Test Laptop' });
  assert.match(added.id, /^[0-9a-f]{32}$/);
  assert.equal(await shownTitle(page), 'Nov 26, 2026, 23:04:10');
  assertQuiet(native);
  await native.close();
});

test('start-up opens the selected note, or the first row when it is unknown', async () => {
  const notes = [note({ title: 'First', updated: START_TIME }), note({ title: 'Second', updated: START_TIME - 1 })];
  for (const [selectedNoteId, title] of [[notes[1].id, 'Second'], ['f'.repeat(32), 'First'], [null, 'First']]) {
    const native = await openNotebook(browser, { bootstrap: { ...notebook(notes), selectedNoteId } });
    assert.equal(await shownTitle(native.page), title);
    assert.equal(await focused(native.page), `row:${title}`);
    assertQuiet(native);
    await native.close();
  }
  const welcome = await openNotebook(browser, { bootstrap: defaultBootstrap() });
  assert.equal(await shownTitle(welcome.page), 'Welcome to Notebook');
  assert.match(await welcome.page.evaluate(() => document.querySelector('article').innerHTML), /⌘ N/);
  await welcome.close();
});

test('opening a result keeps a tag search and ends a word search', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([
      note({ title: 'Alpha', body: '<p>first #x</p>', updated: START_TIME }),
      note({ title: 'Beta', body: '<p>second #x</p>', updated: START_TIME - 1 }),
      note({ title: 'Gamma', body: '<p>third</p>', updated: START_TIME - 2 }),
    ]),
  });
  const { page } = native;
  await typeSearch(page, '#x');
  await page.keyboard.press('ArrowDown');
  assert.equal(await shownTitle(page), 'Beta');
  assert.equal(await focused(page), 'search');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), 'article');
  assert.equal(await page.inputValue('input[type=search]'), '#x');
  assert.deepEqual(await rowTitles(page), ['Alpha', 'Beta']);
  assert.deepEqual(await marked(page), ['Beta']);
  await page.keyboard.press('Control+k');
  await page.fill('input[type=search]', 'third');
  await page.click('[data-notes] [data-index="2"]');
  assert.equal(await page.inputValue('input[type=search]'), '');
  assert.deepEqual(await rowTitles(page), ['Alpha', 'Beta', 'Gamma']);
  assert.equal(await shownTitle(page), 'Gamma');
  assert.equal(await focused(page), 'row:Gamma');
  // The sort menu: Tab closes it and moves on from the sort button.
  await page.click('[data-sort]');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.querySelector('#note-sort-menu').hidden), true);
  assert.equal(await page.evaluate(() => document.querySelector('[data-sort]').getAttribute('aria-expanded')), 'false');
  assertQuiet(native);
  await native.close();
});

test('a long list draws only the rows near its visible part and still walks, marks and searches all of it', async () => {
  const count = 3000;
  const notes = Array.from({ length: count }, (_, i) => note({
    title: `Row ${String(i).padStart(4, '0')}`, body: `<p>Body ${i}${i % 2 ? ' #odd' : ''}</p>`, updated: START_TIME - i,
  }));
  const native = await openNotebook(browser, { bootstrap: notebook(notes) });
  const { page } = native;
  // The drawn rows, and whether the focused row lies inside the list's box.
  const drawn = () => page.evaluate(() => {
    const list = document.querySelector('[data-notes]');
    const rows = [...list.querySelectorAll('[data-index]')];
    const box = list.getBoundingClientRect();
    const a = document.activeElement;
    const r = a?.matches('[data-index]') ? a.getBoundingClientRect() : null;
    return {
      count: rows.length,
      roles: [...new Set(rows.map((row) => `${list.getAttribute('role')}>${row.getAttribute('role')}`))],
      sizes: [...new Set(rows.map((row) => row.getAttribute('aria-setsize')))],
      ordered: rows.every((row, i) => i === 0 || Number(row.getAttribute('aria-posinset')) > Number(rows[i - 1].getAttribute('aria-posinset'))),
      focusedAt: a?.getAttribute('aria-posinset') ?? null,
      focusedInView: r !== null && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
      selected: rows.filter((row) => row.getAttribute('aria-selected') === 'true').map((row) => row.querySelector('.note-row-title').textContent),
      tabbable: rows.filter((row) => row.tabIndex === 0).length,
    };
  });
  let state = await drawn();
  assert.ok(state.count > 10 && state.count < 300, `drew ${state.count} rows`);
  assert.deepEqual([state.roles, state.sizes, state.ordered, state.focusedAt, state.selected, state.tabbable],
    [['listbox>option'], [String(count)], true, '1', ['Row 0000'], 1]);
  assert.deepEqual(await panel(page).then((p) => p.buttons[0]), ['#odd', '#odd, 1500 notes', 'false']);

  const table = [
    ['End', 'row:Row 2999', String(count)],
    ['ArrowUp', 'row:Row 2998', String(count - 1)],
    ['Home', 'row:Row 0000', '1'],
    ['ArrowDown', 'row:Row 0001', '2'],
  ];
  for (const [key, expected, position] of table) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), expected, key);
    assert.equal(await shownTitle(page), expected.slice(4), key);
    state = await drawn();
    assert.deepEqual([state.focusedAt, state.focusedInView, state.selected, state.tabbable], [position, true,
      [expected.slice(4)], 1], key);
    assert.ok(state.count < 300, `${key} drew ${state.count} rows`);
  }
  await page.keyboard.press('PageDown');
  state = await drawn();
  assert.ok(Number(state.focusedAt) > 3 && state.focusedInView, `PageDown reached ${state.focusedAt}`);

  // Scrolling draws the rows of the new part and keeps the focused row.
  const middle = await page.evaluate(() => {
    const list = document.querySelector('[data-notes]');
    list.scrollTop = list.scrollHeight / 2;
    list.dispatchEvent(new Event('scroll'));
    const box = list.getBoundingClientRect();
    return [...list.querySelectorAll('[data-index]')].filter((row) => {
      const r = row.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    }).map((row) => Number(row.getAttribute('aria-posinset')));
  });
  assert.ok(middle.length > 0 && middle.every((p) => p > 1000 && p < 2000), `visible in the middle: ${middle}`);
  assert.equal((await drawn()).focusedAt, state.focusedAt);

  // Search and tag filters run over the whole list.
  await typeSearch(page, 'row 2500');
  assert.deepEqual(await rowTitles(page), ['Row 2500']);
  await typeSearch(page, '#odd body 299');
  assert.deepEqual(await rowTitles(page), ['Row 0299', 'Row 1299', 'Row 2299', 'Row 2991', 'Row 2993', 'Row 2995', 'Row 2997', 'Row 2999']);
  assert.deepEqual((await drawn()).sizes, ['8']);
  await page.keyboard.press('Escape');
  assert.equal((await drawn()).sizes[0], String(count));
  assertQuiet(native);
  await native.close();
});

test('a note opened from a word search is brought into view in the whole list, as by a click', async () => {
  const count = 300;
  const notes = Array.from({ length: count }, (_, i) => note({
    title: `Row ${String(i).padStart(4, '0')}`, body: `<p>Body ${i}</p>`, updated: START_TIME - i,
  }));
  // How each route opens the result the search found.
  const routes = [
    ['Enter in the search box', async (page) => page.keyboard.press('Enter'), 'article'],
    ['Enter on the result row', async (page) => {
      await page.focus('[data-notes] [data-index]');
      await page.keyboard.press('Enter');
    }, 'article'],
    ['a click on the result row', async (page) => page.click('[data-notes] [data-index]'), 'row:Row 0250'],
  ];
  for (const [route, openResult, focus] of routes) {
    const native = await openNotebook(browser, { bootstrap: notebook(notes), viewport: { width: 620, height: 430 } });
    const { page } = native;
    await typeSearch(page, 'row 0250');
    assert.deepEqual(await rowTitles(page), ['Row 0250'], route);
    await openResult(page);
    const seen = await page.evaluate(() => {
      const list = document.querySelector('[data-notes]');
      const row = [...list.querySelectorAll('[data-index]')].find((r) => r.getAttribute('aria-current') === 'true');
      const box = list.getBoundingClientRect();
      const r = row?.getBoundingClientRect();
      return { marked: row?.querySelector('.note-row-title').textContent ?? null, setSize: row?.getAttribute('aria-setsize'),
        inView: Boolean(r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1) };
    });
    assert.deepEqual(seen, { marked: 'Row 0250', setSize: String(count), inView: true }, route);
    assert.equal(await shownTitle(page), 'Row 0250', route);
    assert.equal(await focused(page), focus, route);
    if (route.startsWith('Enter in')) await screenshot(page, 'list-search-enter-620x430.png');
    assertQuiet(native);
    await native.close();
  }
});

test('a note the page opens by itself comes into view at the nearest edge, whole, and focus goes where it would', async () => {
  const count = 300;
  // Rows of two heights (every third has a tag line), so estimated offsets are not whole pixels; titles in
  // two runs, so a new note sorted by title lands between them.
  const notes = Array.from({ length: count }, (_, i) => note({
    title: `${i < count / 2 ? 'A' : 'Z'} row ${String(i).padStart(4, '0')}`,
    body: `<p>Body ${i}${i % 3 ? '' : ' #tag'}</p>`, updated: START_TIME - i,
  }));
  const far = notes[100];
  const scrollDown = (page) => page.evaluate(() => { document.querySelector('[data-notes]').scrollTop = 15000; });
  // Each road: how the list starts, what opens the note, and where the row and the focus end up. A new note's
  // title reads as its date, between the "A" and the "Z" titles, and it is first by its edit time.
  const roads = [
    ['Ctrl+N with the list sorted by title', { sort: 'title' }, async ({ page }) => page.keyboard.press('Control+n'),
      { title: 'Nov 26, 2026, 23:04:10', edge: 'bottom', focus: 'input' }],
    ['Ctrl+N with the list sorted by title and scrolled past the new row', { sort: 'title', scroll: true },
      async ({ page }) => page.keyboard.press('Control+n'), { title: 'Nov 26, 2026, 23:04:10', edge: 'top', focus: 'input' }],
    ['Ctrl+N with the list scrolled down', { scroll: true }, async ({ page }) => page.keyboard.press('Control+n'),
      { title: 'Nov 26, 2026, 23:04:10', edge: 'top', focus: 'input' }],
    ['a new video note with the list scrolled down', { scroll: true, video: true }, async (native) => {
      await native.page.keyboard.press('Control+Shift+N');
      await native.waitForCall('editor_save');
    }, { title: 'Walk', edge: 'top', focus: 'video' }],
    ['a new video note with the list sorted by title', { sort: 'title', video: true }, async (native) => {
      await native.page.keyboard.press('Control+Shift+N');
      await native.waitForCall('editor_save');
    }, { title: 'Walk', edge: 'bottom', focus: 'video' }],
    ['a reload that keeps the open note', { sort: 'title', reload: true }, async (native) => {
      const loaded = native.page.waitForEvent('load');
      await native.deliver('tarnix://reload-editor', null);
      await loaded;
      await native.waitForCall('editor_ready', 2);
    }, { title: far.title, edge: 'bottom', focus: `row:${far.title}` }],
  ];
  for (const [road, start, openNote, expected] of roads) {
    const media = start.video ? await startMediaServer() : null;
    let loads = 0;
    const native = await openNotebook(browser, {
      media,
      viewport: { width: 620, height: 430 },
      // The native side names a note for the first start-up only (on the
      // reload road, the note the page then keeps open).
      bootstrap: () => ({ ...notebook(notes, start.sort ?? 'updated'), selectedNoteId: loads++ === 0 && start.reload ? far.id : null }),
      handlers: {
        media_pick_video: () => ({ token: 7, names: ['Walk.webm'] }),
        media_ingest_staged: () => [{ id: 'b'.repeat(32), name: 'Walk.webm', mime: 'video/webm', size: 10 }],
      },
    });
    try {
      const { page } = native;
      if (start.scroll) await scrollDown(page);
      await openNote(native);
      const seen = await page.evaluate(() => {
        const list = document.querySelector('[data-notes]');
        const row = list.querySelector('[aria-current="true"]');
        const box = list.getBoundingClientRect();
        const r = row.getBoundingClientRect();
        const title = row.querySelector('.note-row-title').getBoundingClientRect();
        const edge = Math.abs(r.top - box.top) < 1 ? 'top' : Math.abs(r.bottom - box.bottom) < 1 ? 'bottom' : 'neither';
        return {
          title: row.querySelector('.note-row-title').textContent,
          edge,
          whole: r.top >= box.top && r.bottom <= box.bottom,
          // What is drawn at the title's first line is the row itself.
          drawn: row.contains(document.elementFromPoint(title.left + 4, title.top + 4)),
        };
      });
      assert.deepEqual(seen, { title: expected.title, edge: expected.edge, whole: true, drawn: true }, road);
      assert.equal(await focused(page), expected.focus, road);
      if (road.startsWith('Ctrl+N with the list scrolled')) await screenshot(page, 'list-new-note-620x430.png');
      assertQuiet(native);
    } finally {
      await native.close();
      await media?.close();
    }
  }
});

test('a search typed a key at a time, narrowed, widened and after new notes matches the same query typed fresh', async () => {
  const words = ['alpha', 'alphabet', 'beta', 'gamma'];
  const notes = Array.from({ length: 24 }, (_, i) => note({
    title: i % 5 === 0 ? `Alpha title ${i}` : `Row ${i}`,
    body: `<p>${words[i % 4]} ${words[(i + 1) % 4]}${i % 3 ? ' #odd' : ''}</p>`,
    updated: START_TIME - i,
  }));
  const native = await openNotebook(browser, { bootstrap: notebook(notes) });
  const { page } = native;
  const search = 'input[type=search]';
  const fresh = async (query) => {
    await page.fill(search, '');
    await page.fill(search, query);
    return rowTitles(page);
  };
  // Each prefix typed on, then each taken back by Backspace.
  const query = 'alph #odd be';
  await page.click(search);
  const typed = [];
  for (const ch of query) {
    await page.keyboard.type(ch);
    typed.push([await page.inputValue(search), await rowTitles(page)]);
  }
  for (let i = 0; i < query.length - 1; i++) {
    await page.keyboard.press('Backspace');
    typed.push([await page.inputValue(search), await rowTitles(page)]);
  }
  for (const [value, titles] of typed) assert.deepEqual(titles, await fresh(value), `query "${value}"`);

  // A note arriving while a query is shown, and a note whose text changed,
  // are found by the next key that narrows the query.
  await fresh('zeb');
  assert.deepEqual(await rowTitles(page), []);
  const changed = { ...notes[3], body: '<p>now a zebra crossing</p>' };
  const arrived = note({ title: 'Arrived', body: '<p>zebra #odd</p>', updated: START_TIME + 5 });
  const synced = [...notes.slice(0, 3), changed, ...notes.slice(4), arrived];
  assert.equal(await page.evaluate((list) => window.notebookApplySyncedNotes(list), synced), true);
  await page.click(search);
  await page.keyboard.press('End');
  for (const [key, expected] of [['r', ['Arrived', 'Row 3']], ['a', ['Arrived', 'Row 3']], [' ', ['Arrived', 'Row 3']],
    ['#', ['Arrived']], ['o', []], ['d', []], ['d', ['Arrived']]]) {
    await page.keyboard.type(key);
    assert.deepEqual(await rowTitles(page), expected, await page.inputValue(search));
  }
  assertQuiet(native);
  await native.close();
});

test('a large notebook fills its tag panel after start-up, and a search at once finds all of it', async () => {
  const count = 4500;
  const notes = Array.from({ length: count }, (_, i) => note({
    title: `Row ${String(i).padStart(4, '0')}`, body: `<p>Body ${i}${i % 3 ? '' : ' #third'}</p>`, updated: START_TIME - i,
  }));
  const native = await openNotebook(browser, { bootstrap: notebook(notes) });
  const { page } = native;
  const early = await page.evaluate(() => {
    const search = document.querySelector('input[type=search]');
    search.focus();
    search.value = '#third body 449';
    search.dispatchEvent(new InputEvent('input', { bubbles: true }));
    return [...document.querySelectorAll('[data-notes] [data-index]')].map((r) => r.querySelector('.note-row-title').textContent);
  });
  assert.deepEqual(early, ['Row 1449', 'Row 4449', 'Row 4491', 'Row 4494', 'Row 4497']);
  await page.waitForFunction(() => document.querySelector('[data-tag-counts] [data-tag]') !== null);
  assert.deepEqual((await panel(page)).buttons, [['#third', '#third, 1500 notes', 'true']]);

  // Titles read ahead with the texts: a note renamed since is found by its
  // new title and no longer by its old one.
  await page.fill('input[type=search]', 'row 0007');
  await page.press('input[type=search]', 'Enter');
  await page.click('[data-edit]');
  await page.fill('[data-title-input]', 'Renamed quokka');
  await page.click('[data-done]');
  for (const [query, titles] of [['quokka', ['Renamed quokka']], ['row 0007', []]]) {
    await page.fill('input[type=search]', query);
    assert.deepEqual(await rowTitles(page), titles, query);
  }
  assertQuiet(native);
  await native.close();
});

test('a search in a large notebook shows its previewed body a frame later, at its top, and at once for a key', async () => {
  const long = `<ul>${Array.from({ length: 400 }, (_, i) => `<li>item ${i}</li>`).join('')}</ul>`;
  const notes = Array.from({ length: 4500 }, (_, i) => note({
    title: `Row ${String(i).padStart(4, '0')}`, body: i === 0 ? long : `<p>Body ${i}</p>${i === 12 ? long : ''}`,
    updated: START_TIME - i,
  }));
  const native = await openNotebook(browser, { bootstrap: notebook(notes) });
  const { page } = native;
  await page.waitForFunction(() => document.querySelector('article li') !== null);
  assert.ok(await page.evaluate(() => {
    const body = document.querySelector('article');
    body.scrollTop = 2000;
    return body.scrollTop;
  }) > 0);
  // Two keys in one go: the body of the first key's preview is never built.
  const built = await page.evaluate(() => {
    window.builtBodies = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.addedNodes.length) window.builtBodies.push(r.addedNodes[0].textContent);
    }).observe(document.querySelector('article'), { childList: true });
    const search = document.querySelector('input[type=search]');
    search.focus();
    for (const value of ['body 1', 'body 12']) {
      search.value = value;
      search.dispatchEvent(new InputEvent('input', { bubbles: true }));
    }
    return document.querySelector('[data-title-view]').textContent;
  });
  assert.equal(built, 'Row 0012');
  await page.waitForFunction(() => document.querySelector('article').textContent.startsWith('Body 12item'));
  assert.deepEqual(await page.evaluate(() => [window.builtBodies, document.querySelector('article').scrollTop]),
    [['Body 12'], 0]);
  // A key pressed before the frame finds the previewed body in place.
  const atKey = await page.evaluate(() => {
    const search = document.querySelector('input[type=search]');
    search.value = 'body 4499';
    search.dispatchEvent(new InputEvent('input', { bubbles: true }));
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift', bubbles: true }));
    return document.querySelector('article').textContent;
  });
  assert.equal(atKey, 'Body 4499');
  assertQuiet(native);
  await native.close();
});

test('a search in a large notebook lists every match in order, also when typed on before its list is complete', async () => {
  const count = 4600;
  const notes = Array.from({ length: count }, (_, i) => note({
    title: `Row ${String(i).padStart(4, '0')}`, body: `<p>Body ${i}${i % 2 ? ' #odd' : ''}</p>`, updated: START_TIME - i,
  }));
  const native = await openNotebook(browser, { bootstrap: notebook(notes) });
  const { page } = native;
  // Keys typed in one go, each an input of its own; the previewed row then.
  const type = (values) => page.evaluate((list) => {
    const search = document.querySelector('input[type=search]');
    search.focus();
    for (const value of list) {
      search.value = value;
      search.dispatchEvent(new InputEvent('input', { bubbles: true }));
    }
    return document.querySelector('[data-notes] [aria-current="true"] .note-row-title').textContent;
  }, values);
  // The list once complete: its size, and the rows Home and End reach.
  const settled = async (size) => {
    await page.waitForFunction((n) => document.querySelector('[data-notes] [data-index]')?.getAttribute('aria-setsize') === n,
      String(size));
    await page.focus('[data-notes] [aria-current="true"]');
    const ends = [];
    for (const key of ['Home', 'End']) {
      await page.keyboard.press(key);
      ends.push(...await marked(page));
    }
    return ends;
  };
  const table = [
    [['r', 'ro', 'row'], 'Row 0000', count, ['Row 0000', 'Row 4599']],
    [['#', '#o', '#od', '#odd'], 'Row 0001', count / 2, ['Row 0001', 'Row 4599']],
    [['#odd b', '#odd bo', '#odd body 45'], 'Row 4599', 120, ['Row 0045', 'Row 4599']],
    [['row 45', 'row 459'], 'Row 4599', 15, ['Row 0459', 'Row 4599']],
  ];
  for (const [values, preview, size, ends] of table) {
    await page.fill('input[type=search]', '');
    assert.equal(await type(values), preview, values.at(-1));
    assert.deepEqual(await settled(size), ends, values.at(-1));
    await page.fill('input[type=search]', values.at(-1));
    assert.deepEqual(await settled(size), ends, `${values.at(-1)} at once`);
  }
  assertQuiet(native);
  await native.close();
});
