// Sends parts of bodies and then the command without all of them, and once
// more across a reload: neither command may run.
const part = (upload, at, size, bytes) =>
  fetch(`ipc://localhost/plugin%3Aipc%7Cpart?upload=${upload}&at=${at}&size=${size}`, { method: 'POST', body: bytes });
const command = async (upload) => {
  const response = await fetch(`ipc://localhost/half?upload=${upload}`, { method: 'POST', body: '' });
  return { status: response.status, text: await response.text() };
};
(async () => {
  const T = window.__TARNIX__;
  const chunk = new TextEncoder().encode('{"x":"' + 'h'.repeat(1000));
  if (!sessionStorage.getItem('reloaded')) {
    await part(7, 0, 3000, chunk);
    const incomplete = await command(7);
    const again = await command(7);
    const outside = await part(8, 2500, 3000, chunk);
    await part(9, 0, 3000, chunk);
    await part(9, 1000, 3000, chunk);
    await T.invoke('note', { incomplete, again, outside: outside.status });
    sessionStorage.setItem('reloaded', '1');
    location.reload();
    return;
  }
  // The third part of upload 9 arrives after the reload: the upload is gone.
  await part(9, 2000, 3000, chunk);
  const afterReload = await command(9);
  await T.invoke('report', { afterReload });
})().catch((error) => window.__TARNIX__.invoke('report', { fatal: String(error) }));
