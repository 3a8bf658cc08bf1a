// Receives a large event by token and the same payload as a script literal;
// then tries the token again, and hands it to the other window to try.
const T = window.__TARNIX__;
const seen = {};
const tokens = window.channelTokens;
const realFetch = window.fetch;
window.fetch = function fetch(input, init) {
  if (String(input).includes('plugin%3Aevent%7Cpayload')) tokens.push(String(init.body));
  return realFetch.call(this, input, init);
};
// Tokens read through the native message channel are recorded too.
const channel = window.webkit && window.webkit.messageHandlers.tarnixBridge;
const realPost = window.realChannelPost;
// A message without the window's channel key.
const tryKeyless = async (token) => {
  try {
    return await realPost.call(channel, { token, part: 0 });
  } catch (error) {
    return 'failed: ' + String(error);
  }
};
const tryToken = async (token) => {
  const response = await realFetch('ipc://localhost/plugin%3Aevent%7Cpayload', { method: 'POST', body: token });
  return response.status;
};
(async () => {
  if (document.title === 'token') {
    const order = [];
    await T.listen('big', (e) => { seen.big = JSON.stringify(e.payload); order.push('big'); });
    await T.listen('after', () => order.push('after'));
    await T.listen('literal', async (e) => {
      seen.literal = JSON.stringify(e.payload);
      const again = await tryToken(tokens[0]);
      const keyless = await tryKeyless(tokens[0]);
      await T.invoke('report', { big: seen.big, literal: seen.literal, order, again, keyless, tokens: tokens.length, token: tokens[0] });
    });
    await T.invoke('ready');
  }
})().catch((error) => T.invoke('report', { fatal: String(error) }));
window.tryToken = tryToken;
