// Page side of the ipc benchmark: command round trips and 20 MB JSON arguments
// to the native side (with the page's own phases timed), then acknowledgements
// of the events the native side sends.
const T = window.__TARNIX__;
const SMALL_RUNS = 500;
const BIG_RUNS = 5;

// Other roads for the same 20 MB argument, timed beside invoke in the same
// rounds: larger parts (ASCII text here, so no part ends inside a surrogate
// pair), one whole body, and WebKit's script message channel.
// Not among them: a Uint8Array or ArrayBuffer body is no faster than a string
// (TextEncoder alone costs more than it saves), a Blob body makes WebKitGTK
// 2.50 crash in webkit_uri_scheme_request_get_http_body, and a typed array
// posted to the channel arrives as a plain object of numbered properties.
const LANES = 4;
let nextUpload = 1e9;  // apart from the page interface's own upload ids
const post = async (path, body) => {
  const response = await fetch('ipc://localhost/' + path, { method: 'POST', body });
  if (!response.ok) throw new Error(path + ': ' + await response.text());
  return response.text();
};
const inLanes = async (count, send) => {
  let next = 0;
  const lane = async () => {
    while (next < count) await send(next++);
  };
  await Promise.all(Array.from({ length: LANES }, lane));
};
const inParts = async (text, size) => {
  const id = nextUpload++;
  const count = Math.ceil(text.length / size);
  await inLanes(count, (i) => post(`plugin%3Aipc%7Cpart?upload=${id}&part=${i}&parts=${count}`,
    text.slice(i * size, (i + 1) * size)));
  return Number(await post('bench_sink?upload=' + id, ''));
};
const inOneBody = async (text) => Number(await post('bench_sink', text));
// The channel refuses a message without the window's key once WebKit has
// carried it over and made it a script value on the native side: this times
// WebKit's share of that road alone, a floor for any use of it.
const channel = window.webkit.messageHandlers.tarnixBridge;
const throughChannel = async (text) => {
  const count = Math.ceil(text.length / (256 * 1024));
  await inLanes(count, (i) => channel.postMessage({ text: text.slice(i * 256 * 1024, (i + 1) * 256 * 1024) }));
  return text.length;
};
const ROADS = {
  invoke: (payload) => T.invoke('bench_sink', payload),
  halfMegabyteParts: (payload) => inParts(JSON.stringify(payload), 512 * 1024),
  megabyteParts: (payload) => inParts(JSON.stringify(payload), 1024 * 1024),
  oneBody: (payload) => inOneBody(JSON.stringify(payload)),
  channel: (payload) => throughChannel(JSON.stringify(payload)),
};

async function measure() {
  let start = performance.now();
  for (let i = 0; i < SMALL_RUNS; i++) await T.invoke('bench_ping', { i });
  const smallMs = performance.now() - start;

  const payload = { data: 'x'.repeat(20 * 1000 * 1000) };
  // The page's phases on their own: JSON.stringify and the UTF-8 encoding.
  let stringifyMs = 0;
  let encodeMs = 0;
  let text = '';
  for (let i = 0; i < BIG_RUNS; i++) {
    start = performance.now();
    text = JSON.stringify(payload);
    stringifyMs += performance.now() - start;
    start = performance.now();
    new TextEncoder().encode(text);
    encodeMs += performance.now() - start;
  }
  // Each road in turn, round after round; each call gets its own stall watch.
  const roads = {};
  for (const name of Object.keys(ROADS)) roads[name] = { ms: 0, stallMs: 0 };
  for (let i = 0; i < BIG_RUNS; i++) {
    for (const [name, road] of Object.entries(ROADS)) {
      await T.invoke('bench_arm');
      start = performance.now();
      const received = await road(payload);
      roads[name].ms += performance.now() - start;
      roads[name].stallMs = Math.max(roads[name].stallMs, await T.invoke('bench_stall'));
      if (received !== text.length) throw new Error(name + ' received ' + received + ' of ' + text.length);
    }
  }
  return {
    smallRuns: SMALL_RUNS, smallMs, bigRuns: BIG_RUNS, bigMs: roads.invoke.ms, bigStallMs: roads.invoke.stallMs,
    bigBytes: text.length, roads, stringifyMs: stringifyMs / BIG_RUNS, encodeMs: encodeMs / BIG_RUNS,
  };
}

async function main() {
  await T.listen('bench-small', (event) => T.invoke('bench_ack', { n: event.payload.n }));
  await T.listen('bench-big', (event) => T.invoke('bench_ack', { n: event.payload.data.length }));
  const result = await measure();
  await T.invoke('bench_report', result);
}

main().catch((error) => T.invoke('bench_report', { error: String(error) }));
