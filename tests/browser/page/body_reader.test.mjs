// The page's body reader: the table of cases, hostile and random bodies, and
// tags that formatting splits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openNotebook, assertQuiet, defaultBootstrap, notebook, note, hostileBodies, START_TIME, startMediaServer,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Reads bodies through the page: legacy notes are read and saved at once.
// Chromium reports an inline event handler as a violation as soon as it is
// parsed, even into a template where it can never run; those reports are
// expected here and only here.
async function readBodies(bodies) {
  const native = await openNotebook(browser, {
    expectViolations: /^script-src-attr inline$/,
    bootstrap: defaultBootstrap({ initialNotes: { legacyNotes: bodies, legacyDate: START_TIME } }),
  });
  const save = await native.waitForCall('editor_save');
  assertQuiet(native);
  await native.close();
  return save.args.payload.notes;
}

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const SVG = 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=';
const MEDIA = '0123456789abcdef0123456789abcdef';

test('the body reader keeps the allowed set', async () => {
  const cases = [
    ['<p><img src="https://example.test/a.png" alt="Cat"></p>', '<p>Cat</p>'],
    ['<p><img src="https://example.test/a.png"></p>', '<p>Image</p>'],
    [`<p><img src="${SVG}"></p>`, `<p><a href="${SVG}" data-attachment="Image.svg">Image.svg</a></p>`],
    [`<p><img src="${PNG}" alt="dot" onerror="x()"></p>`, `<p><img src="${PNG}" alt="dot"></p>`],
    ['<ul data-checklist="FALSE"><li data-checked="true">a</li></ul>', '<ul><li>a</li></ul>'],
    ['<ul data-checklist="yes"><li data-checked="TRUE">a</li><li data-checked="maybe">b</li><li>c</li></ul>',
      '<ul data-checklist=""><li data-checked="true">a</li><li data-checked="false">b</li><li data-checked="false">c</li></ul>'],
    ['<p data-checked="true">x</p>', '<p>x</p>'],
    ['<section>kept <b>text</b></section>', 'kept <b>text</b>'],
    ['<p>a<input value="gone">b</p>', '<p>ab</p>'],
    ['<p style="color: red; opacity: 0">x</p>', '<p style="color: red">x</p>'],
    ['<p><a href="https://example.test/" target="_blank">go</a></p>', '<p><a href="https://example.test/">go</a></p>'],
    ['<p><a href="ftp://example.test/">go</a><a href="javascript:alert(1)">js</a></p>', '<p><a>go</a><a>js</a></p>'],
    ['<p><a href="MAILTO:a@b.test">m</a><a href="tel:1">t</a></p>', '<p><a href="MAILTO:a@b.test">m</a><a href="tel:1">t</a></p>'],
    ['<p><a href="data:application/pdf;base64,AAAA" data-attachment="a.pdf" onclick="x">f</a></p>',
      '<p><a href="data:application/pdf;base64,AAAA" data-attachment="a.pdf">f</a></p>'],
    ['<p><a href="data:text/html,<b>x</b>" data-attachment="a.html">f</a></p>', '<p><a>f</a></p>'],
    [`<video src="https://x.test/v.mp4" data-media="${MEDIA}" data-name="Clip" data-type="VIDEO/MP4" data-size="12"` +
      ` data-duration="x1" poster="${PNG}" controls><source src="a.mp4"></video>`,
      `<video data-media="${MEDIA}" data-name="Clip" data-type="video/mp4" data-size="12" poster="${PNG}"></video>`],
    [`<p>a</p><video data-media="${MEDIA.toUpperCase()}"></video>`, '<p>a</p>'],
    ['<p>a<svg><circle r="1"></circle></svg><math><mi>x</mi></math>b</p>', '<p>ab</p>'],
    ['<p xml:lang="en" dir="rtl" title="t" class="c" id="i">x</p>', '<p dir="rtl" title="t">x</p>'],
    ['<ol start="3" reversed="" type="a" class="x"><li value="4">a</li></ol>', '<ol start="3" reversed="" type="a"><li value="4">a</li></ol>'],
    ['<table><tbody><tr><td colspan="2" width="9">a</td></tr></tbody></table>', '<table><tbody><tr><td colspan="2">a</td></tr></tbody></table>'],
    ['<font face="Mono" size="3" color="red" style="opacity: 1">x</font>', '<font face="Mono" size="3" color="red">x</font>'],
    ['<p>a<script>alert(1)</script><style>p{}</style><template><b>t</b></template>b</p>', '<p>ab</p>'],
  ];
  const out = await readBodies(cases.map(([input]) => `<p>·</p>${input}`));
  cases.forEach(([input, expected], i) => {
    assert.equal(out[i].body, `<p>·</p>${expected}`, input);
    assert.equal(out[i].title, '');
  });
});

test('legacy notes take their title from a leading heading; an empty legacy list gives one blank note, saved at once', async () => {
  const out = await readBodies(['<h1> Trip plan </h1><p>Pack</p>', '<p>No title</p><h1>Late</h1>']);
  assert.deepEqual(out.map((n) => [n.title, n.body, n.created, n.updated, 'device' in n, 'history' in n]), [
    ['Trip plan', '<p>Pack</p>', START_TIME, START_TIME, false, false],
    ['', '<p>No title</p><h1>Late</h1>', START_TIME, START_TIME, false, false],
  ]);
  for (const n of out) assert.match(n.id, /^[0-9a-f]{32}$/);
  assert.notEqual(out[0].id, out[1].id);
  const blank = await readBodies([]);
  assert.equal(blank.length, 1);
  assert.deepEqual({ ...blank[0], id: 'x' },
    { id: 'x', title: '', body: '<p><br></p>', created: START_TIME, updated: START_TIME, device: 'Test Laptop' });
});

// Checks a serialized body against the allowed set, in a page of its own.
async function checkAllowed(page, bodies) {
  return page.evaluate((list) => {
    const allowed = new Set(('a b blockquote br caption code col colgroup dd del div dl dt em font h1 h2 h3 h4 h5 h6 ' +
      'hr i img ins kbd li mark ol p pre q s samp small span strike strong sub sup table tbody td tfoot th thead tr ' +
      'u ul var wbr video').split(' '));
    const attrs = {
      img: ['src', 'alt', 'width', 'height'], a: ['href', 'data-attachment'], font: ['face', 'size', 'color'],
      ul: ['data-checklist'], ol: ['start', 'reversed', 'type'], li: ['value', 'data-checked'],
      td: ['colspan', 'rowspan'], th: ['colspan', 'rowspan'],
      video: ['data-media', 'data-name', 'data-type', 'data-size', 'data-duration', 'data-width', 'data-height', 'poster'],
    };
    const styles = new Set(['background-color', 'color', 'font-family', 'font-size', 'font-style', 'font-weight',
      'text-align', 'text-decoration', 'text-decoration-line', 'vertical-align', 'white-space']);
    const faults = [];
    const t = document.createElement('template');
    list.forEach((html, i) => {
      t.innerHTML = html;
      for (const el of t.content.querySelectorAll('*')) {
        const name = el.localName;
        if (!allowed.has(name) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') faults.push(`${i}: element ${name}`);
        if (name === 'video' && (el.childNodes.length || !/^[0-9a-f]{32}$/.test(el.getAttribute('data-media') ?? ''))) {
          faults.push(`${i}: video`);
        }
        for (const a of el.attributes) {
          const ok = ['dir', 'title', 'style'].includes(a.name) || (attrs[name] ?? []).includes(a.name);
          if (!ok) faults.push(`${i}: ${name}[${a.name}]`);
        }
        if (name === 'img' && !/^data:image\/(apng|avif|bmp|gif|heic|heif|jpeg|jpg|png|tiff|vnd\.microsoft\.icon|webp|x-icon)[;,]/i
          .test(el.getAttribute('src') ?? '')) faults.push(`${i}: img src`);
        if (name === 'a' && el.hasAttribute('href') && !/^(https?:|mailto:|tel:|data:)/i.test(el.getAttribute('href'))) {
          faults.push(`${i}: href ${el.getAttribute('href')}`);
        }
        if (name === 'a' && /^data:/i.test(el.getAttribute('href') ?? '') && !el.hasAttribute('data-attachment')) {
          faults.push(`${i}: bare data link`);
        }
        for (let k = 0; k < el.style.length; k++) if (!styles.has(el.style[k])) faults.push(`${i}: style ${el.style[k]}`);
      }
    });
    return faults;
  }, bodies);
}

// A small seeded generator, so a failure can be replayed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const pick = (rnd, list) => list[Math.floor(rnd() * list.length)];

function randomBody(rnd, depth = 0) {
  const tags = ['p', 'b', 'i', 'span', 'div', 'ul', 'li', 'ol', 'a', 'img', 'svg', 'math', 'script', 'style', 'section',
    'video', 'iframe', 'table', 'td', 'font', 'input', 'template', 'object', 'h1', 'pre', 'code', 'blink'];
  const names = ['onclick', 'onerror', 'style', 'href', 'src', 'data-checklist', 'data-checked', 'data-media', 'poster',
    'title', 'class', 'id', 'xlink:href', 'data-attachment', 'alt', 'colspan', 'formaction', 'srcdoc'];
  const values = ['javascript:__tarnixHit()', 'http://evil.test/x', 'data:image/png;base64,iVBORw0KGgo=',
    'data:image/svg+xml,<svg onload=__tarnixHit()>', 'color: red; background: url(http://evil.test/)', 'TRUE', 'false',
    '0123456789abcdef0123456789abcdef', 'https://ok.test/', '__tarnixHit()', 'position: fixed; color: blue', 'x" onload="y'];
  let out = '';
  const n = 1 + Math.floor(rnd() * 4);
  for (let k = 0; k < n; k++) {
    if (depth > 3 || rnd() < 0.3) {
      out += pick(rnd, ['text', ' #tag ', '&lt;b&gt;', '&amp;', '"q"', "'", '<!-- c -->', '<![CDATA[x]]>', 'é #ü']);
      continue;
    }
    const tag = pick(rnd, tags);
    let attrs = '';
    const count = Math.floor(rnd() * 3);
    for (let a = 0; a < count; a++) attrs += ` ${pick(rnd, names)}="${pick(rnd, values).replaceAll('"', '&quot;')}"`;
    out += `<${tag}${attrs}>${randomBody(rnd, depth + 1)}</${tag}>`;
  }
  return out;
}

test('hostile and random bodies keep only the allowed set, read the same again, and show quietly', async () => {
  const rnd = random(20261126);
  const inputs = [...hostileBodies(), ...Array.from({ length: 400 }, () => randomBody(rnd))];
  const guard = '<p>·</p>';
  const first = (await readBodies(inputs.map((b) => guard + b))).map((n) => n.body);
  assert.equal(first.length, inputs.length);
  const second = (await readBodies(first)).map((n) => n.body);
  first.forEach((body, i) => assert.equal(second[i], body, `not stable: ${inputs[i]}`));

  // Shown in the page: no script, no request, no policy violation. Inline
  // videos play from the media server while reading.
  const media = await startMediaServer();
  const chunk = 100;
  for (let at = 0; at < first.length; at += chunk) {
    const notes = first.slice(at, at + chunk).map((body, i) => note({ title: `n${at + i}`, body, updated: START_TIME + i }));
    notes.push(note({ title: 'all', body: first.slice(at, at + chunk).join(''), updated: START_TIME + chunk + 1 }));
    const native = await openNotebook(browser, { media, bootstrap: notebook(notes) });
    const faults = await checkAllowed(native.page, first.slice(at, at + chunk));
    assert.deepEqual(faults, []);
    await native.page.clock.runFor(1000);
    assertQuiet(native);
    await native.close();
  }
  await media.close();
});

test('splitting text across random inline elements never changes the tags found', async () => {
  const rnd = random(7);
  const text = 'Pack #travel and #Japan, not C# or a#b or ##x; #1 #_ #日本語 #naïve end #Road_Trip.';
  const split = (s) => {
    let out = '';
    let i = 0;
    while (i < s.length) {
      const len = 1 + Math.floor(rnd() * 5);
      const chunk = s.slice(i, i + len).replaceAll('&', '&amp;').replaceAll('<', '&lt;');
      const tag = pick(rnd, ['b', 'i', 'em', 'span', 'strong', 'u', 'mark', '']);
      out += tag ? `<${tag}>${chunk}</${tag}>` : chunk;
      i += len;
    }
    return out;
  };
  const bodies = [`<p>${text}</p>`, ...Array.from({ length: 60 }, () => `<p>${split(text)}</p>`)];
  const notes = bodies.map((body, i) => note({ title: `t${i}`, body, updated: START_TIME - i }));
  const native = await openNotebook(browser, { bootstrap: notebook(notes) });
  const chips = await native.page.evaluate(() => [...document.querySelectorAll('[data-notes] [data-index]')]
    .map((row) => [...row.querySelectorAll('.note-row-tags span')].map((s) => s.textContent)));
  assert.deepEqual(chips[0], ['#travel', '#Japan', '#1', '#_', '#日本語', '#naïve', '#Road_Trip']);
  chips.forEach((found, i) => assert.deepEqual(found, chips[0], bodies[i]));
  // The shown body links the same tags, whole tags named even when split.
  const links = await native.page.evaluate(() => [...document.querySelectorAll('article a')]
    .map((a) => a.getAttribute('aria-label') ?? a.textContent));
  assert.deepEqual(links, chips[0]);
  assertQuiet(native);
  await native.close();
});
