// Receives two large events, each read in parts through the native message
// channel, and a small one sent after them; reports the order they came
// in, each payload as the page got it and how many were read by token.
const T = window.__TARNIX__;
const tokens = window.channelTokens;
(async () => {
  const seen = [];
  const done = () => T.invoke('report', { seen, tokens: tokens.length });
  await T.listen('first', (e) => seen.push(['first', JSON.stringify(e.payload)]));
  await T.listen('second', (e) => seen.push(['second', JSON.stringify(e.payload)]));
  await T.listen('small', (e) => {
    seen.push(['small', JSON.stringify(e.payload)]);
    done();
  });
  await T.invoke('ready');
})().catch((error) => T.invoke('report', { fatal: String(error) }));
