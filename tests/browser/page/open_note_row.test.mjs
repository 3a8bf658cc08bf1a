// The open note and its row in a long list: a rename or an edit that sorts
// the note elsewhere, a pull that moves it or takes it away, and a smaller
// window leave the open note's row in view; a reload opens the note that was
// open before it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openNotebook, assertQuiet, notebook, note, START_TIME, screenshot } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Three hundred notes, newest first by edit time, titled in two runs ("A …"
// and "Z …"), every third with a tag line so the rows have two heights.
const COUNT = 300;
const manyNotes = () => Array.from({ length: COUNT }, (_, i) => note({
  title: `${i < COUNT / 2 ? 'A' : 'Z'} row ${String(i).padStart(4, '0')}`,
  body: `<p>Body ${i}${i % 3 ? '' : ' #tag'}</p>`, updated: START_TIME - i,
}));
const SMALL = { width: 620, height: 430 };

// The marked row: its title, the note the main area shows, and where the row
// is: whole at the top or bottom edge, whole inside, cut by an edge, or out.
const openRow = (page) => page.evaluate(() => {
  const list = document.querySelector('[data-notes]');
  const row = list.querySelector('[aria-current="true"]');
  if (!row) return null;
  const box = list.getBoundingClientRect();
  const r = row.getBoundingClientRect();
  const whole = r.top >= box.top && r.bottom <= box.bottom;
  const out = r.bottom <= box.top || r.top >= box.bottom;
  const place = out ? 'out' : !whole ? 'cut'
    : Math.abs(r.top - box.top) < 1 ? 'top' : Math.abs(r.bottom - box.bottom) < 1 ? 'bottom' : 'inside';
  return {
    title: row.querySelector('.note-row-title').textContent,
    shown: document.querySelector('[data-title-view]').textContent,
    place,
  };
});
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (a?.matches('[data-index]')) return `row:${a.querySelector('.note-row-title').textContent}`;
  if (a?.matches('[data-edit]')) return 'edit';
  return a?.tagName.toLowerCase();
});
const listScroll = (page) => page.evaluate(() => document.querySelector('[data-notes]').scrollTop);
const scrollList = (page, top) => page.evaluate((y) => { document.querySelector('[data-notes]').scrollTop = y; }, top);
// An editor call as the native side makes it, answered through the bridge.
const rpc = async (native, method, args) => {
  const replies = native.named('editor_rpc_reply').length;
  await native.deliver('tarnix://rpc', { id: replies + 1, method, args });
  return (await native.waitForCall('editor_rpc_reply', replies + 1)).args.result;
};

test('a rename or an edit that sorts the open note elsewhere brings its row back into view', async () => {
  const notes = manyNotes();
  // Each road: the sort order, the note open at the start, what the person
  // does, and the row, the focus and the list afterwards.
  const roads = [
    ['T, a new title, Enter and Esc in a title-sorted list', 'title', notes[3], async (page) => {
      await page.keyboard.press('t');
      await page.keyboard.type('Mid renamed');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Escape');
    }, { title: 'Mid renamed', place: 'bottom', focus: 'edit' }],
    ['a title that sorts first, then the Done button', 'title', notes[140], async (page) => {
      await page.keyboard.press('t');
      await page.keyboard.type('A first');
      await page.click('[data-done]');
    }, { title: 'A first', place: 'top', focus: 'edit' }],
    ['an edit of a note far down the Last edited order, ended with Esc', 'updated', notes[200], async (page) => {
      await page.keyboard.press('e');
      await page.keyboard.type('more ');
      await page.keyboard.press('Escape');
    }, { title: notes[200].title, place: 'top', focus: 'edit' }],
    ['a checklist made while editing, which saves and sorts the note at once', 'updated', notes[200], async (page) => {
      await page.keyboard.press('e');
      await page.keyboard.press('Control+Shift+T');
    }, { title: notes[200].title, place: 'top', focus: 'article' }],
    ['an edit after the person scrolled the list away from the row', 'updated', notes[3], async (page) => {
      await page.keyboard.press('e');
      await scrollList(page, 15000);
      await page.keyboard.type('more ');
      await page.keyboard.press('Escape');
    }, { title: notes[3].title, place: 'out', focus: 'edit', scroll: 15000 }],
  ];
  for (const [road, sort, open, act, expected] of roads) {
    for (const viewport of [SMALL, { width: 960, height: 650 }]) {
      const native = await openNotebook(browser, { viewport, bootstrap: { ...notebook(notes, sort), selectedNoteId: open.id } });
      try {
        const { page } = native;
        assert.equal((await openRow(page)).title, open.title, road);
        await act(page);
        const seen = await openRow(page);
        assert.deepEqual(seen, { title: expected.title, shown: expected.title, place: expected.place },
          `${road} at ${viewport.width}x${viewport.height}`);
        assert.equal(await focused(page), expected.focus, road);
        // Left where the person scrolled it (give or take a settling row).
        if (expected.scroll !== undefined) assert.ok(Math.abs(await listScroll(page) - expected.scroll) < 100, road);
        if (road.startsWith('T, ')) await screenshot(page, `list-renamed-row-${viewport.width}x${viewport.height}.png`);
        assertQuiet(native);
      } finally {
        await native.close();
      }
    }
  }
});

test('a pull that moves the open note or takes it away leaves the open note\'s row in view', async () => {
  const notes = manyNotes();
  const renamed = (n, title) => ({ ...n, title });
  const fresh = note({ title: 'A pulled note', updated: START_TIME + 1000 });
  const roads = [
    // The open note is gone: the first note of the list order is opened, and
    // its row, far above, comes into view with the focus the removed row had.
    ['the open note deleted on another device', 'updated', notes[250], null,
      notes.filter((n) => n !== notes[250]), { title: notes[0].title, place: 'top', focus: `row:${notes[0].title}` }],
    ['the open note renamed on another device', 'title', notes[3], null,
      notes.map((n) => (n === notes[3] ? renamed(n, 'Mid renamed') : n)),
      { title: 'Mid renamed', place: 'bottom', focus: 'row:Mid renamed' }],
    // A row the person scrolled away from is not brought back by a pull.
    ['a new note pulled while the list is scrolled away', 'updated', notes[3], 15000, [fresh, ...notes],
      { title: notes[3].title, place: 'out', focus: `row:${notes[3].title}`, scroll: 15000 }],
  ];
  for (const [road, sort, open, scroll, pulled, expected] of roads) {
    const native = await openNotebook(browser, { viewport: SMALL, bootstrap: { ...notebook(notes, sort), selectedNoteId: open.id } });
    try {
      const { page } = native;
      if (scroll !== null) await scrollList(page, scroll);
      assert.equal(await rpc(native, 'applySyncedNotes', pulled), true, road);
      assert.deepEqual(await openRow(page), { title: expected.title, shown: expected.title, place: expected.place }, road);
      assert.equal(await focused(page), expected.focus, road);
      if (expected.scroll !== undefined) assert.ok(Math.abs(await listScroll(page) - expected.scroll) < 100, road);
      if (road.endsWith('deleted on another device')) await screenshot(page, 'list-pulled-away-620x430.png');
      assertQuiet(native);
    } finally {
      await native.close();
    }
  }
});

test('a smaller window keeps the open row in view, and a row out of view stays out', async () => {
  const notes = manyNotes();
  // The open row at the foot of the list at 960x650; after the shrink it is
  // below the list's new foot unless brought up.
  const roads = [
    ['the open row low in the list', null, { place: 'bottom' }],
    ['the list scrolled away from the open row', 15000, { place: 'out' }],
  ];
  for (const [road, scroll, expected] of roads) {
    const native = await openNotebook(browser, { bootstrap: { ...notebook(notes), selectedNoteId: notes[6].id } });
    try {
      const { page } = native;
      if (scroll !== null) await scrollList(page, scroll);
      assert.notEqual((await openRow(page)).place, scroll === null ? 'out' : 'inside', road);
      // An observer made after the page's own is told of the list's resize
      // after it, in the same rendering step.
      await page.evaluate(() => {
        const list = document.querySelector('[data-notes]');
        const height = list.clientHeight;
        window.__resized = new Promise((resolve) => {
          new ResizeObserver(() => {
            if (list.clientHeight !== height) resolve();
          }).observe(list);
        });
      });
      await page.setViewportSize(SMALL);
      await page.evaluate(() => window.__resized);
      assert.deepEqual(await openRow(page), { title: notes[6].title, shown: notes[6].title, ...expected }, road);
      if (scroll === null) await screenshot(page, 'list-open-row-after-shrink-620x430.png');
      assertQuiet(native);
    } finally {
      await native.close();
    }
  }
});

test('Esc out of a search focuses the open note\'s row in view', async () => {
  const notes = manyNotes();
  const native = await openNotebook(browser, { viewport: SMALL, bootstrap: { ...notebook(notes), selectedNoteId: notes[200].id } });
  try {
    const { page } = native;
    await page.keyboard.press('Control+k');
    await page.keyboard.type('row 0005');
    await page.keyboard.press('Escape');
    assert.deepEqual(await openRow(page), { title: notes[200].title, shown: notes[200].title, place: 'bottom' });
    assert.equal(await focused(page), `row:${notes[200].title}`);
    assertQuiet(native);
  } finally {
    await native.close();
  }
});

test('a reload opens the note that was open before it, when it is still there', async () => {
  const notes = manyNotes();
  const draft = note({ title: 'Draft', updated: START_TIME - COUNT - 5 });
  const imported = note({ title: 'Imported', updated: START_TIME - COUNT - 10 });
  // Each road: the note named by the native side at the first start-up and at
  // the later ones, the notes the reload brings, and the row opened then.
  const roads = [
    ['an import, the draft named at every start-up', { first: draft.id, later: draft.id },
      [...notes, draft, imported], { title: notes[297].title, place: 'bottom' }],
    ['an import, the draft named at the first start-up only', { first: draft.id, later: null },
      [...notes, draft, imported], { title: notes[297].title, place: 'bottom' }],
    ['a reload whose notes lack the open one', { first: draft.id, later: null },
      [...notes.filter((n) => n !== notes[297]), draft], { title: notes[0].title, place: 'top' }],
  ];
  for (const [road, named, reloaded, expected] of roads) {
    let loads = 0;
    const native = await openNotebook(browser, {
      viewport: SMALL,
      bootstrap: () => (loads++ === 0 ? { ...notebook([...notes, draft]), selectedNoteId: named.first }
        : { ...notebook(reloaded), selectedNoteId: named.later }),
    });
    try {
      const { page } = native;
      assert.equal((await openRow(page)).title, 'Draft', road);
      // The person goes up three rows from the draft (the list's last).
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
      assert.equal((await openRow(page)).title, notes[297].title, road);
      const loaded = page.waitForEvent('load');
      await native.deliver('tarnix://reload-editor', null);
      await loaded;
      await native.waitForCall('editor_ready', 2);
      assert.deepEqual(await openRow(page), { ...expected, shown: expected.title }, road);
      assert.equal(await focused(page), `row:${expected.title}`, road);
      assertQuiet(native);
    } finally {
      await native.close();
    }
  }
});

test('after a lock and unlock the vault start-up reopens the note open before the lock, unless a draft was handed over', async () => {
  const notes = manyNotes();
  const draft = note({ title: 'Draft', updated: START_TIME - COUNT - 5 });
  // The note the unlock names (a handed-over draft, or none), the notes then,
  // and the row opened.
  const roads = [
    ['no draft at the unlock', null, notes, { title: notes[297].title, place: 'bottom' }],
    ['a draft handed over at the unlock', draft.id, [...notes, draft], { title: 'Draft', place: 'bottom' }],
    ['another vault unlocked', null, notes.slice(0, 5), { title: notes[0].title, place: 'top' }],
  ];
  for (const [road, named, unlocked, expected] of roads) {
    const starts = [
      { ...notebook(notes), selectedNoteId: null },
      { ...notebook([]), launchDraft: true, initialNotes: null },
      { ...notebook(unlocked), selectedNoteId: named },
    ];
    let loads = 0;
    const native = await openNotebook(browser, { viewport: SMALL, bootstrap: () => starts[loads++] });
    try {
      const { page } = native;
      // The person opens the list's last row, then locks and unlocks.
      await page.keyboard.press('End');
      assert.equal((await openRow(page)).title, notes[notes.length - 1].title, road);
      for (let i = 0; i < 2; i++) await page.keyboard.press('ArrowUp');
      assert.equal((await openRow(page)).title, notes[297].title, road);
      for (let load = 2; load <= 3; load++) {
        const loaded = page.waitForEvent('load');
        await native.deliver('tarnix://reload-editor', null);
        await loaded;
        await native.waitForCall('editor_ready', load);
      }
      assert.deepEqual(await openRow(page), { ...expected, shown: expected.title }, road);
      assert.equal(await focused(page), `row:${expected.title}`, road);
      assertQuiet(native);
    } finally {
      await native.close();
    }
  }
});
