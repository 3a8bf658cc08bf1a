// Dates, the version history, and deleting versions and notes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, notebook, note, defaultBootstrap, pressPhysical, START_TIME, screenshot,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const datesLine = (page) => page.evaluate(() => ({
  created: document.querySelector('[data-note-created]').textContent,
  createdIso: document.querySelector('[data-note-created]').getAttribute('datetime'),
  label: document.querySelector('[data-update-label]').textContent,
  updated: document.querySelector('[data-note-updated]').textContent,
  device: document.querySelector('[data-note-device-wrap]').hidden ? null : document.querySelector('[data-note-device]').textContent,
}));
const versions = (page) => page.evaluate(() => [...document.querySelectorAll('[data-versions] > *')].map((el) =>
  (el.tagName === 'P' ? el.textContent : [el.querySelector('.version-title').textContent,
    el.querySelector('[data-version-device]')?.textContent ?? null, el.querySelector('time').textContent,
    el.getAttribute('aria-current')])));
const shown = (page) => page.evaluate(() => [document.querySelector('[data-title-view]').textContent,
  document.querySelector('article').textContent]);

test('dates follow the date settings', async () => {
  const created = START_TIME; // 23:04:10 in Berlin
  const cases = [
    [{ locale: 'en-US', hourCycle: 'h23', calendar: null, mediumDatePattern: null }, 'Nov 26, 2026, 23:04:10'],
    [{ locale: 'en-US', hourCycle: 'h12', calendar: null, mediumDatePattern: null }, 'Nov 26, 2026, 11:04:10 PM'],
    [{ locale: 'en-GB', hourCycle: null, calendar: null, mediumDatePattern: 'd.M.yyyy' }, '26.11.2026, 23:04:10'],
    [{ locale: 'en-US', hourCycle: 'h23', calendar: null, mediumDatePattern: "dd 'of' MMMM ''yy" }, "26 of November '26, 23:04:10"],
    [{ locale: 'en-US', hourCycle: 'h23', calendar: null, mediumDatePattern: 'EEE d.M.yyyy' }, 'Nov 26, 2026, 23:04:10'],
    [{ locale: 'not a locale!', hourCycle: 'h23', calendar: 'bogus', mediumDatePattern: null }, null],
    [{ locale: 'en-US', hourCycle: 'h99', calendar: null, mediumDatePattern: null }, null],
    [{ locale: 'de-DE', hourCycle: 'h23', calendar: 'gregory', mediumDatePattern: null }, '26.11.2026, 23:04:10'],
  ];
  for (const [dateLocale, expected] of cases) {
    const native = await openNotebook(browser, {
      bootstrap: { ...notebook([note({ title: '', created, updated: created })]), dateLocale },
    });
    const line = await datesLine(native.page);
    if (expected !== null) assert.equal(line.created, expected, JSON.stringify(dateLocale));
    else assert.match(line.created, /2026/);
    assert.equal(line.createdIso, '2026-11-26T22:04:10.000Z');
    const [title] = await shown(native.page);
    assert.equal(title, line.created);
    assertQuiet(native);
    await native.close();
  }
  // Without date settings the locale alone is used, without its extensions.
  const native = await openNotebook(browser, {
    bootstrap: { ...notebook([note({ created })]), dateLocale: null, locale: 'de-DE@calendar=gregorian' },
  });
  assert.match((await datesLine(native.page)).created, /^26\.11\.2026, 23:04:10$/);
  await native.close();
});

test('a time that gives no date shows Unknown and hides the row date', async () => {
  const native = await openNotebook(browser, {
    bootstrap: notebook([note({ title: 'Odd', created: 8.64e15 + 1, updated: 'soon',
      history: [{ title: 'v', body: '<p>v</p>', date: null }] })]),
  });
  const { page } = native;
  assert.deepEqual(await datesLine(page), { created: 'Unknown', createdIso: null, label: 'Updated', updated: 'Unknown', device: null });
  assert.equal(await page.evaluate(() => document.querySelector('[data-note-date]').hidden), true);
  await page.keyboard.press('h');
  assert.deepEqual(await versions(page), [['Current version', null, 'Unknown', 'true'], ['v', null, 'Unknown', null]]);
  assertQuiet(native);
  await native.close();
});

const threeVersions = () => note({
  title: 'Trip', body: '<p>now</p>', device: 'Desk', updated: START_TIME - 1000,
  history: [
    { title: 'Trip v3', body: '<p>three</p>', date: START_TIME - 2000, device: 'Phone' },
    { title: '', body: '<p>two</p>', date: START_TIME - 3000 },
    { title: 'Trip v1', body: '<p>one #old</p>', date: START_TIME - 4000, device: '  ' },
  ],
});

test('the history pane lists the versions, previews them and restores one', async () => {
  const other = note({ title: 'Other', updated: START_TIME - 99999 });
  const trip = threeVersions();
  const native = await openNotebook(browser, { bootstrap: { ...notebook([trip, other]), hasSync: true } });
  const { page } = native;
  await page.click('[data-history]');
  const created = await page.evaluate(() => document.querySelector('[data-note-created]').textContent);
  assert.deepEqual(await versions(page), [
    ['Current version', 'Desk', 'Nov 26, 2026, 23:04:09', 'true'],
    ['Trip v3', 'Phone', 'Nov 26, 2026, 23:04:08', null],
    [created, null, 'Nov 26, 2026, 23:04:07', null],
    ['Trip v1', null, 'Nov 26, 2026, 23:04:06', null],
  ]);
  assert.deepEqual(await page.evaluate(() => ({
    aside: document.querySelector('aside').getAttribute('aria-label'),
    pressed: document.querySelector('[data-history]').getAttribute('aria-pressed'),
    hidden: ['[data-new]', '[data-edit]', '[data-browse]', '[data-note-delete]', '[data-history-restore]']
      .map((s) => document.querySelector(s).hidden),
    titleDisabled: document.querySelector('[data-title-view]').disabled,
  })), { aside: 'Version history', pressed: 'true', hidden: [true, true, true, true, true], titleDisabled: true });
  assert.deepEqual(await datesLine(page), { ...(await datesLine(page)), label: 'Updated', device: 'Desk' });
  // While history is open: E and Ctrl+N do nothing; arrows move through versions.
  const saves = native.named('editor_save').length;
  await page.keyboard.press('e');
  await page.keyboard.press('Control+n');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await shown(page), ['Trip v3', 'three']);
  assert.deepEqual(await datesLine(page), { ...(await datesLine(page)), label: 'Version saved', device: 'Phone' });
  await page.keyboard.press('End');
  assert.deepEqual(await shown(page), ['Trip v1', 'one #old']);
  assert.equal((await datesLine(page)).device, null);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-note-tags] a')].map((a) => a.textContent)), ['#old']);
  await page.keyboard.press('ArrowUp');
  assert.equal(native.named('editor_save').length, saves);
  // Restore the third version with the keyboard.
  await page.keyboard.press('Control+Enter');
  const save = await native.waitForCall('editor_save', saves + 1);
  const saved = save.args.payload.notes[0];
  assert.equal(saved.title, '');
  assert.equal(saved.body, '<p>two</p>');
  assert.equal(saved.device, 'Test Laptop');
  assert.deepEqual(saved.history.map((v) => v.title), ['Trip', 'Trip v3', '', 'Trip v1']);
  assert.deepEqual(saved.history[0], { title: 'Trip', body: '<p>now</p>', date: START_TIME - 1000, device: 'Desk' });
  assert.equal(await page.evaluate(() => document.querySelector('[data-history-pane]').hidden), true);
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-index]')), true);
  assertQuiet(native);
  await native.close();
});

test('deleting versions asks first and keeps the position', async () => {
  const native = await openNotebook(browser, { bootstrap: { ...notebook([threeVersions()]), hasSync: true } });
  const { page } = native;
  await pressPhysical(page, 'р', 'KeyH');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Control+Backspace');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#delete-heading').textContent,
    document.querySelector('#delete-description').textContent, document.querySelector('[data-delete-confirm]').textContent,
    document.activeElement.matches('[data-delete-cancel]')]), ['Delete version?',
    'Remove the saved version from Nov 26, 2026, 23:04:08 (Phone)? Older encrypted copies may remain in your sync storage.',
    'Delete version', true]);
  // Keys in the dialog.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-delete-confirm]')), true);
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-delete-cancel]')), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('[data-delete-confirmation]').open), false);
  assert.equal(native.named('editor_save').length, 0);
  assert.equal(await page.evaluate(() => document.querySelector('[data-history-pane]').hidden), false);
  await page.click('[data-history-delete]');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await native.waitForCall('editor_save');
  assert.deepEqual((await versions(page)).map((v) => v[0]).slice(0, 1), ['Current version']);
  assert.equal((await versions(page)).length, 3);
  // The untitled version moved up into the deleted one's place; it shows the note's creation time.
  assert.deepEqual(await page.evaluate(() => document.activeElement.querySelector('.version-title')?.textContent),
    (await datesLine(page)).created);
  // Delete the remaining two, asking for the second at once: the first
  // dialog's close event comes after the second is open and leaves it as it is.
  // The last one leaves the current note shown.
  await page.keyboard.press('Control+Backspace');
  await page.evaluate(() => {
    document.querySelector('[data-delete-confirm]').click();
    document.querySelector('[data-history-delete]').click();
  });
  await page.click('[data-delete-confirm]');
  assert.deepEqual(await versions(page), [['Current version', 'Desk', 'Nov 26, 2026, 23:04:09', 'true'], 'No saved versions yet.']);
  assert.deepEqual(await shown(page), ['Trip', 'now']);
  // One save for each of the three deleted versions.
  await native.waitForCall('editor_save', 3);
  assert.equal(native.named('editor_save').at(-1).args.payload.notes[0].history.length, 0);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('[data-history-pane]').hidden), true);
  assertQuiet(native);
  await native.close();
});

test('the version list is one Tab stop, and the arrows move from the version with the focus', async () => {
  const native = await openNotebook(browser, { bootstrap: notebook([threeVersions()]) });
  const { page } = native;
  const focus = () => page.evaluate(() => {
    const a = document.activeElement;
    const buttons = [...document.querySelectorAll('[data-versions] button')];
    return buttons.includes(a) ? `version ${buttons.indexOf(a)}` : 'elsewhere';
  });
  const shownVersion = () => page.evaluate(() =>
    [...document.querySelectorAll('[data-versions] button')].findIndex((b) => b.getAttribute('aria-current') === 'true'));
  await page.keyboard.press('h');
  // Each key, then the version focused and the version shown.
  const steps = [
    ['ArrowDown', 'version 1', 1],
    ['Tab', 'elsewhere', 1],
    ['Shift+Tab', 'version 1', 1],
    ['ArrowDown', 'version 2', 2],
    ['End', 'version 3', 3],
    ['Tab', 'elsewhere', 3],
    ['ArrowUp', 'version 2', 2],
    ['Home', 'version 0', 0],
    ['ArrowDown', 'version 1', 1],
  ];
  for (const [key, focused, shown] of steps) {
    await page.keyboard.press(key);
    assert.deepEqual([await focus(), await shownVersion()], [focused, shown], key);
  }
  for (const [width, height] of [[960, 650], [620, 430]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, `history-list-${width}x${height}.png`);
  }
  assertQuiet(native);
  await native.close();
});

test('the delete dialog marks its focused button, opened by mouse or by keys', async () => {
  const native = await openNotebook(browser, { bootstrap: { ...notebook([threeVersions()]), hasSync: true } });
  const { page } = native;
  const mark = () => page.evaluate(() => {
    const a = document.activeElement;
    const style = getComputedStyle(a);
    return [a.matches('[data-delete-cancel]') ? 'cancel' : a.matches('[data-delete-confirm]') ? 'confirm' : a.tagName,
      style.outlineStyle, style.outlineWidth];
  });
  await page.click('[data-history]');
  await page.click('[data-versions] button:nth-of-type(2)');
  await page.click('[data-history-delete]');
  assert.deepEqual(await mark(), ['cancel', 'solid', '2px']);
  await page.keyboard.press('Tab');
  assert.deepEqual(await mark(), ['confirm', 'solid', '2px']);
  for (const [width, height] of [[960, 650], [620, 430]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, `delete-version-dialog-${width}x${height}.png`);
  }
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+Backspace');
  assert.deepEqual(await mark(), ['cancel', 'solid', '2px']);
  await page.keyboard.press('Escape');
  assert.equal(native.named('editor_save').length, 0);
  assertQuiet(native);
  await native.close();
});

test('deleting a note selects its neighbour; the last note leaves a blank one', async () => {
  const notes = [note({ title: 'Top', updated: START_TIME }), note({ title: 'Second', updated: START_TIME - 1 }),
    note({ title: 'Third', updated: START_TIME - 2 })];
  const native = await openNotebook(browser, { bootstrap: notebook(notes) });
  const { page } = native;
  await page.keyboard.press('Control+Backspace');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#delete-heading').textContent,
    document.querySelector('#delete-description').textContent]),
    ['Delete note?', 'Remove “Top” and its version history from the notebook?']);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  const save = await native.waitForCall('editor_save');
  assert.deepEqual(save.args.payload.notes.map((n) => n.title), ['Second', 'Third']);
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.note-row-title')?.textContent), 'Second');
  assert.equal(await page.evaluate(() => document.querySelector('[data-title-view]').textContent), 'Second');
  // The button deletes the selected note, not one previewed by a search.
  await page.click('input[type=search]');
  await page.fill('input[type=search]', 'Third');
  await page.click('[data-note-delete]');
  assert.match(await page.evaluate(() => document.querySelector('#delete-description').textContent), /“Second”/);
  await page.click('[data-delete-confirm]');
  await native.waitForCall('editor_save', 2);
  await page.keyboard.press('Control+Backspace');
  await page.click('[data-delete-confirm]');
  const last = await native.waitForCall('editor_save', 3);
  assert.equal(last.args.payload.notes.length, 1);
  assert.deepEqual({ ...last.args.payload.notes[0], id: '' },
    { id: '', title: '', body: '<p><br></p>', created: START_TIME, updated: START_TIME, device: 'Test Laptop' });
  assertQuiet(native);
  await native.close();
});

test('while sync blocks editing, deleting is off and the dialog moves focus to Cancel', async () => {
  const native = await openNotebook(browser, { bootstrap: { ...notebook([note(), note()]), initialSyncing: true } });
  const { page } = native;
  assert.deepEqual(await page.evaluate(() => [document.querySelector('[data-sync-progress]').hidden,
    document.querySelector('[data-note-delete]').disabled, document.querySelector('[data-edit]').disabled,
    document.querySelector('[data-new]').disabled]), [false, true, true, true]);
  await page.keyboard.press('Control+Backspace');
  assert.equal(await page.evaluate(() => document.querySelector('[data-delete-confirmation]').open), false);
  await native.deliver('tarnix://sync-progress', { hasSync: true, syncing: false, blockEditing: false });
  await page.keyboard.press('Control+Backspace');
  assert.match(await page.evaluate(() => document.querySelector('#delete-description').textContent), /sync storage\.$/);
  await page.keyboard.press('Tab');
  await native.deliver('tarnix://sync-progress', { hasSync: true, syncing: true, blockEditing: true });
  assert.deepEqual(await page.evaluate(() => [document.activeElement.matches('[data-delete-cancel]'),
    document.querySelector('[data-delete-confirm]').disabled]), [true, true]);
  await page.keyboard.press('Enter');
  assert.equal(native.named('editor_save').length, 0);
  assertQuiet(native);
  await native.close();
});

test('launch-draft start-up shows one blank note and no welcome', async () => {
  const native = await openNotebook(browser, { bootstrap: defaultBootstrap({ launchDraft: true, initialNotes: { notes: [note()] } }) });
  assert.equal(await native.page.evaluate(() => document.querySelectorAll('[data-notes] [data-index]').length), 1);
  assert.equal(await native.page.evaluate(() => document.querySelector('[data-new-video]').hidden), true);
  await native.close();
});
