// Asks for large and small command replies and tells which came through the
// native message channel (by the token its first part names). "pictures"
// has long runs the channel sends apart: the page reports what it parsed and
// whether equal runs came back as one string.
const T = window.__TARNIX__;
const tokens = window.channelTokens;
(async () => {
  const big = await T.invoke('big');
  const bigTokens = tokens.length;
  const small = await T.invoke('small');
  const smallTokens = tokens.length;
  const pictures = await T.invoke('pictures');
  const named = await T.invoke('named');
  await T.invoke('report', {
    big: JSON.stringify(big), bigTokens, small, tokens: smallTokens,
    pictures: JSON.stringify(pictures), named: JSON.stringify(named), allTokens: tokens.length,
    prototypeKept: Object.getPrototypeOf(pictures) === Object.prototype,
  });
})().catch((error) => T.invoke('report', { fatal: String(error) }));
