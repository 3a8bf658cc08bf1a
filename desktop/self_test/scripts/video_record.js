// A recording made with the test recorder becomes a video note that plays; a
// second recording discarded with Esc leaves no note behind.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const status = () => document.querySelector("[data-record-status]")?.textContent ?? "";
const waitFor = async (check, label, limit = 10000) => {
  for (let waited = 0; ; waited += 50) {
    if (check()) return;
    if (waited >= limit) throw new Error(label + ": " + status());
    await pause(50);
  }
};
const rowCount = () => document.querySelectorAll("[data-notes] button[data-index]").length;
const dialog = document.querySelector("[data-record]");
const toggle = document.querySelector("[data-record-toggle]");
const space = () =>
  dialog.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true, cancelable: true }));

const before = rowCount();
const recordButton = document.querySelector("[data-record-video]");
if (recordButton === null || recordButton.hidden) throw new Error("Record button is visible");
window.notebookOpenRecorder();
await waitFor(() => dialog.open && document.activeElement === toggle, "Recorder opens with preview and focuses Record");
await waitFor(
  () => (document.querySelector("[data-record-preview]")?.getAttribute("src") ?? "").startsWith("data:image/jpeg"),
  "Recorder shows a preview frame",
);
space();
await waitFor(() => dialog.classList.contains("recording"), "Space starts recording");
space();
await waitFor(() => !dialog.open, "Space stops and saves the recording");
await waitFor(() => rowCount() === before + 1, "Recording creates a video note");
await waitFor(() => {
  const caption = document.querySelector("[data-video-note] small");
  return (
    document.querySelector("[data-video-note] video") !== null &&
    caption !== null &&
    caption.textContent.startsWith("Recording ")
  );
}, "Recorded video note opens with its player");
await waitFor(() => (document.querySelector("[data-video-note] video")?.readyState ?? 0) >= 2, "Recorded video plays");

window.notebookOpenRecorder();
await waitFor(() => dialog.open && !toggle.disabled, "Recorder reopens");
space();
await waitFor(() => dialog.classList.contains("recording"), "Second recording starts");
dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
await waitFor(() => !dialog.open, "Esc discards the recording");
await pause(300);
if (rowCount() !== before + 1) throw new Error("Discarded recording creates no note");
return true;
