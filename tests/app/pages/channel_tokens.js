// Records the token of every payload the page interface reads through the
// native message channel (its first part names the token) into
// `window.channelTokens`; `window.realChannelPost` is the channel's own post.
window.channelTokens = [];
const watchedChannel = window.webkit && window.webkit.messageHandlers.tarnixBridge;
window.realChannelPost = watchedChannel && watchedChannel.postMessage;
if (watchedChannel) {
  watchedChannel.postMessage = function postMessage(message) {
    if (message && message.token !== undefined && message.part === 0) window.channelTokens.push(String(message.token));
    return window.realChannelPost.call(this, message);
  };
}
