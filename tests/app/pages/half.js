// Sends parts of bodies and then the command without all of them, and once
// more across a reload: neither command may run.
const part = (upload, index, count) =>
  fetch(`ipc://localhost/plugin%3Aipc%7Cpart?upload=${upload}&part=${index}&parts=${count}`, {
    method: 'POST',
    body: index === 0 ? '{"x":"' + 'h'.repeat(1000) : 'h'.repeat(1000) + (index === count - 1 ? '"}' : ''),
  });
const command = async (upload) => {
  const response = await fetch(`ipc://localhost/half?upload=${upload}`, { method: 'POST', body: '' });
  return { status: response.status, text: await response.text() };
};
(async () => {
  const T = window.__TARNIX__;
  if (!sessionStorage.getItem('reloaded')) {
    await part(7, 0, 3);
    await part(7, 2, 3);
    const incomplete = await command(7);
    const again = await command(7);
    const outside = await part(8, 3, 3);
    await part(10, 1, 3);
    const twice = await part(10, 1, 3);
    await part(9, 0, 3);
    await part(9, 1, 3);
    await T.invoke('note', { incomplete, again, outside: outside.status, twice: twice.status });
    sessionStorage.setItem('reloaded', '1');
    location.reload();
    return;
  }
  // The last part of upload 9 arrives after the reload: the upload is gone.
  await part(9, 2, 3);
  const afterReload = await command(9);
  await T.invoke('report', { afterReload });
})().catch((error) => window.__TARNIX__.invoke('report', { fatal: String(error) }));
