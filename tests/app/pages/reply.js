// Asks for a large and a small command reply and tells which came through
// the native message channel (by the token its first part names).
const T = window.__TARNIX__;
const tokens = [];
const channel = window.webkit && window.webkit.messageHandlers.tarnixBridge;
const realPost = channel && channel.postMessage;
if (channel) {
  channel.postMessage = function postMessage(message) {
    if (message && message.token !== undefined && message.part === 0) tokens.push(String(message.token));
    return realPost.call(this, message);
  };
}
(async () => {
  const big = await T.invoke('big');
  const bigTokens = tokens.length;
  const small = await T.invoke('small');
  await T.invoke('report', { big: JSON.stringify(big), bigTokens, small, tokens: tokens.length });
})().catch((error) => T.invoke('report', { fatal: String(error) }));
