// After eviction the video exists only in the bucket: the page must stream it
// through the media URL. The media id comes in as the JSON string `id`.
const id = __ID__;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const row = [...document.querySelectorAll("[data-notes] button[data-index]")].find(
  (candidate) => candidate.querySelector(".note-row-video") !== null,
);
row?.click();
const player = document.querySelector("[data-video-note] video");
if (player === null || !(player.getAttribute("src") ?? "").endsWith(id)) throw new Error("Streamed video did not load");
player.load();
for (let waited = 0; player.readyState < 1 || !Number.isFinite(player.duration); waited += 50) {
  if (player.error) throw new Error("Streamed video error " + player.error.code);
  if (waited >= 15000) throw new Error("Streamed video did not load");
  await pause(50);
}
return Math.abs(player.duration - 2) <= 0.3;
