// Sends one 20 MB command while the native side watches its main loop, then
// lets the loop run as long again with nothing in flight (the machine's own
// stalls, for comparison).
(async () => {
  const T = window.__TARNIX__;
  const data = 'z'.repeat(20 * 1000 * 1000);
  await T.invoke('arm');
  const start = performance.now();
  const size = await T.invoke('sink', { data });
  const took = performance.now() - start;
  await T.invoke('arm');
  await new Promise((resolve) => setTimeout(resolve, took));
  await T.invoke('idle');
  await T.invoke('report', { size });
})().catch((error) => window.__TARNIX__.invoke('report', { fatal: String(error) }));
