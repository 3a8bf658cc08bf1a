// Page side of the ipc benchmark: command round trips and 20 MB JSON arguments
// to the native side (with the page's own phases timed), then acknowledgements
// of the events the native side sends.
const T = window.__TARNIX__;
const SMALL_RUNS = 500;
const BIG_RUNS = 5;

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
  await T.invoke('bench_arm');
  start = performance.now();
  let received = 0;
  for (let i = 0; i < BIG_RUNS; i++) received = await T.invoke('bench_sink', payload);
  const bigMs = performance.now() - start;
  return {
    smallRuns: SMALL_RUNS, smallMs, bigRuns: BIG_RUNS, bigMs, bigBytes: text.length, received,
    stringifyMs: stringifyMs / BIG_RUNS, encodeMs: encodeMs / BIG_RUNS,
  };
}

async function main() {
  await T.listen('bench-small', (event) => T.invoke('bench_ack', { n: event.payload.n }));
  await T.listen('bench-big', (event) => T.invoke('bench_ack', { n: event.payload.data.length }));
  const result = await measure();
  await T.invoke('bench_report', result);
}

main().catch((error) => T.invoke('bench_report', { error: String(error) }));
