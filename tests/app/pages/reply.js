// Asks for large and small command replies and tells which came through the
// native message channel (by the token its first part names). "pictures"
// has long runs the channel sends apart: the page reports what it parsed and
// whether equal runs came back as one string. A large binary reply comes
// through the channel too.
const T = window.__TARNIX__;
const tokens = window.channelTokens;
(async () => {
  const big = await T.invoke('big');
  const bigTokens = tokens.length;
  const small = await T.invoke('small');
  const smallTokens = tokens.length;
  const pictures = await T.invoke('pictures');
  const named = await T.invoke('named');
  const allTokens = tokens.length;
  // A large binary reply: byte i is (i * 31 + 7) & 255.
  const bytes = await T.invoke('bytes');
  let bytesWrong = -1;
  for (let i = 0; i < bytes.length && bytesWrong < 0; i++) if (bytes[i] !== ((i * 31 + 7) & 255)) bytesWrong = i;
  await T.invoke('report', {
    big: JSON.stringify(big), bigTokens, small, tokens: smallTokens,
    pictures: JSON.stringify(pictures), named: JSON.stringify(named), allTokens,
    prototypeKept: Object.getPrototypeOf(pictures) === Object.prototype,
    bytesArray: bytes instanceof Uint8Array, bytesLength: bytes.length, bytesWrong, bytesTokens: tokens.length - allTokens,
  });
})().catch((error) => T.invoke('report', { fatal: String(error) }));
