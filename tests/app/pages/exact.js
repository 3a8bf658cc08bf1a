// Sends bodies of chosen sizes by every road and compares the native side's
// digest of what arrived with the digest of what was sent.
const fnv = (bytes) => {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return h;
};
const pattern = (size) => {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
  return bytes;
};
// A text of `length` code units with one-, two-, three- and four-byte UTF-8
// characters, so parts are cut inside characters.
const text = (length) => {
  const alphabet = ['a', '\u00e9', '\u20ac', '\ud83d\ude00', '"', '\\', '\n'];
  let out = '';
  for (let i = 0; out.length < length; i++) out += alphabet[i % alphabet.length];
  return out.slice(0, length - (/[\ud800-\udbff]$/.test(out.slice(0, length)) ? 1 : 0));
};
(async () => {
  const T = window.__TARNIX__;
  const { sizes, part } = await T.invoke('sizes');
  const results = [];
  const encoder = new TextEncoder();
  for (const size of sizes) {
    const bytes = pattern(size);
    const raw = await (await fetch('ipc://localhost/digest', { method: 'POST', body: bytes })).json();
    const sent = size === 0 ? encoder.encode('{}') : bytes;
    results.push({ road: 'ipc', size, ok: raw.size === sent.length && raw.fnv === fnv(sent) });
    const scheme = await (await fetch('tarnix-test://localhost/digest', { method: 'POST', body: bytes })).json();
    results.push({ road: 'scheme', size, ok: scheme.size === size && scheme.fnv === fnv(bytes) });
  }
  // Through invoke: JSON texts just under, at and over a part (the text is
  // wrapped in {"t":"…"} and escaped), several parts, and 20 MB + 1.
  for (const length of [1, part - 20, part, part + 1, 3 * part + 1, 20 * 1000 * 1000 + 1]) {
    const args = { t: text(length) };
    const sent = encoder.encode(JSON.stringify(args));
    const got = await T.invoke('digest', args);
    results.push({ road: 'invoke', size: sent.length, ok: got.size === sent.length && got.fnv === fnv(sent) });
  }
  await T.invoke('report', { results });
})().catch((error) => window.__TARNIX__.invoke('report', { fatal: String(error) }));
