// Asks for a large and a small command reply and tells which came through
// the native message channel (by the token its first part names).
const T = window.__TARNIX__;
const tokens = window.channelTokens;
(async () => {
  const big = await T.invoke('big');
  const bigTokens = tokens.length;
  const small = await T.invoke('small');
  await T.invoke('report', { big: JSON.stringify(big), bigTokens, small, tokens: tokens.length });
})().catch((error) => T.invoke('report', { fatal: String(error) }));
