// A picture's name, as the saves give it and the native side finds it by:
// the length in bytes of its data URL's UTF-8 text and the SHA-256 of those
// bytes in hex. The text is encoded and digested a slice at a time, each in
// a task of its own, so that the page's main thread never stops for the
// whole of it (a photo's data URL of 32 MB took over half a second in one
// go), and no copy of the whole is made.

import { nextTask, timelineMark } from './page.js';
import { createSha256 } from './sha256.js';

export const NAME_SLICE = 256 * 1024; // characters encoded and digested in one task

const nextTurn = () => new Promise((resolve) => { nextTask(resolve); });
const isLeadSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

// The name of `text`: a promise of {length, sha256}.
export const pictureNameOf = async (text) => {
  timelineMark('name:begin');
  const encoder = new TextEncoder();
  const sha256 = createSha256();
  // A character takes at most three bytes for each of its UTF-16 units.
  const bytes = new Uint8Array(Math.min(text.length, NAME_SLICE) * 3);
  let length = 0;
  for (let at = 0; at < text.length;) {
    if (at > 0) await nextTurn();
    let end = Math.min(at + NAME_SLICE, text.length);
    // A character of two units is encoded whole, in one slice.
    if (end < text.length && isLeadSurrogate(text.charCodeAt(end - 1))) end--;
    const { written } = encoder.encodeInto(text.slice(at, end), bytes);
    sha256.update(bytes, written);
    length += written;
    at = end;
  }
  timelineMark('name:made');
  return { length, sha256: sha256.hex() };
};
