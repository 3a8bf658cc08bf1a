// A note written before video notes existed keeps its video inline in the
// body. The page must not turn it into a player, must drop the outside
// sources, and must not write player attributes back into the stored body.
const legacyID = "0123456789abcdef0123456789abcdef";
const legacy = {
  id: "videonote0000000000000000000000b",
  title: "Legacy inline video",
  body:
    "<p>Clip</p>" +
    '<video data-media="' + legacyID + '" data-name="Old.mp4" src="https://legacy-video.test/Old.mp4">' +
    '<source src="https://legacy-video.test/Old.webm" type="video/webm"></video>',
  created: 5000,
  updated: 5000,
};
if (!window.notebookApplySyncedNotes([legacy])) throw new Error("Load legacy note");
document.querySelector('[data-notes] button[data-index="0"]').click();

const body = document.querySelector("article");
const inline = body.querySelector("video[data-media]");
if (
  inline === null ||
  !(inline.getAttribute("src") ?? "").endsWith(legacyID) ||
  body.querySelector("source") !== null ||
  !document.querySelector("[data-video-note]").hidden
) {
  throw new Error("Legacy inline video still hydrates: " + body.innerHTML);
}

document.querySelector("[data-edit]").click();
const editing = body.innerHTML;
if (
  /\ssrc=/i.test(editing) ||
  editing.includes("controls") ||
  editing.includes("tabindex") ||
  !editing.includes('data-media="' + legacyID + '"')
) {
  throw new Error("Edit mode restores stored video reference: " + editing);
}
document.querySelector("[data-done]").click();
return true;
