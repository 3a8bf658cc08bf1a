// Calls a custom URI scheme with a method, a Range header and a body.
(async () => {
  const response = await fetch('tarnix-test://localhost/item/42?q=1', {
    method: 'PUT',
    headers: { Range: 'bytes=2-5' },
    body: 'hello scheme',
  });
  const text = await response.text();
  await window.__TARNIX__.invoke('report', {
    status: response.status,
    text,
    header: response.headers.get('x-served-by'),
  });
})().catch((error) => window.__TARNIX__.invoke('report', { fatal: String(error) }));
