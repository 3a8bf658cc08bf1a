// The sample video note in the page: its row, the preview setting, the player
// and its keys, the Videos filter, editing the description, and a poster frame
// drawn from the media URL. The media id comes in as the JSON string `id`.
const id = __ID__;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rows = () => [...document.querySelectorAll("[data-notes] button[data-index]")];
const videoRow = () => rows().find((row) => row.querySelector(".note-row-video") !== null) ?? null;
const keyDown = (target, key, code = key) =>
  target.dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true }));

for (let waited = 0; ; waited += 100) {
  const row = videoRow();
  if (row !== null && row.querySelector(".note-row-video").textContent.includes("0:02")) break;
  if (waited >= 15000) {
    throw new Error("Video note row shows duration without a preview by default: " + (row?.outerHTML ?? ""));
  }
  await pause(100);
}
if (videoRow().querySelector("img") !== null) {
  throw new Error("Video note row shows duration without a preview by default: " + videoRow().outerHTML);
}
window.notebookMediaEvent({ kind: "prefs", showVideoPreviews: true });
if (videoRow().querySelector(".note-row-video img") === null) throw new Error("Preview setting shows poster thumbnails");
window.notebookMediaEvent({ kind: "prefs", showVideoPreviews: false });
if (videoRow().querySelector("img") !== null) throw new Error("Turning previews off hides thumbnails");

videoRow().click();
const pane = document.querySelector("[data-video-note]");
const player = pane.querySelector("video");
const body = document.querySelector("article");
if (
  pane.hidden ||
  player === null ||
  !(player.getAttribute("src") ?? "").endsWith(id) ||
  player.controls ||
  player.tabIndex !== 0 ||
  pane.querySelector("[data-video-play] kbd") === null ||
  !(player.getAttribute("poster") ?? "").startsWith("data:image/jpeg") ||
  body.querySelector("video") !== null
) {
  throw new Error("Video note shows its player above the description");
}

for (let waited = 0; player.readyState < 2; waited += 50) {
  if (player.error) throw new Error("Video error " + player.error.code);
  if (waited >= 15000) {
    throw new Error("Video did not load: " + (player.error?.code ?? "none") + " " + player.networkState);
  }
  await pause(50);
}
if (Math.abs(player.duration - 2) > 0.3 || player.videoWidth !== 96) {
  throw new Error("Video metadata " + player.duration + " " + player.videoWidth);
}

player.focus();
keyDown(player, "ArrowRight");
if (!(player.currentTime >= 1.5)) throw new Error("ArrowRight seeks forward: " + player.currentTime);

const row = videoRow();
row.focus();
keyDown(row, " ", "Space");
for (let waited = 0; player.paused; waited += 50) {
  if (waited >= 5000) throw new Error("Space on a video note row plays the video");
  await pause(50);
}
keyDown(document.activeElement, " ", "Space");
if (!player.paused) throw new Error("Space on a video note row pauses the video");

const filter = document.querySelector('[data-tag-counts] button[data-tag="is:video"]');
const shownCount = filter === null ? [] : [...filter.querySelectorAll("span")].map((part) => part.textContent.trim());
if (filter === null || !shownCount.includes("1")) throw new Error("Videos filter button with count");
filter.click();
const filtered = rows();
if (filtered.length !== 1 || filtered[0].querySelector(".note-row-video") === null) {
  throw new Error("Videos filter shows only video notes");
}
document.querySelector('[data-tag-counts] button[data-tag="is:video"]').click();
if (rows().length < 2) throw new Error("Clearing the Videos filter shows all notes");

videoRow().click();
document.querySelector("[data-edit]").click();
if (pane.hidden) throw new Error("Player stays visible while editing the description");
body.innerHTML = "<p>Edited description #travel</p>";
body.dispatchEvent(new Event("input", { bubbles: true }));
document.querySelector("[data-done]").click();

// A frame of the stored video drawn into a canvas that must stay readable.
const poster = await new Promise((resolve) => {
  const probe = document.createElement("video");
  probe.muted = true;
  probe.crossOrigin = "anonymous";
  probe.preload = "auto";
  const timer = setTimeout(() => resolve(false), 15000);
  probe.addEventListener("error", () => {
    clearTimeout(timer);
    resolve(false);
  });
  probe.addEventListener("loadeddata", () => {
    clearTimeout(timer);
    try {
      const canvas = document.createElement("canvas");
      canvas.width = 32;
      canvas.height = 24;
      canvas.getContext("2d").drawImage(probe, 0, 0, 32, 24);
      resolve(canvas.toDataURL("image/jpeg").startsWith("data:image/jpeg"));
    } catch (_) {
      resolve(false);
    }
  });
  probe.src = window.notebookMedia.url(id);
});
return { poster };
