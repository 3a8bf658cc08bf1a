// Plays a clip through the loopback media road and draws a frame to a canvas.
const T = window.__TARNIX__;
const video = document.getElementById('video');
let reported = false;

function report(result) {
  if (reported) return;
  reported = true;
  T.invoke('report', result);
}

video.addEventListener('error', () => report({ error: video.error ? video.error.code : -1 }));
video.addEventListener('timeupdate', () => {
  if (video.currentTime <= 0) return;
  const canvas = document.getElementById('canvas');
  canvas.getContext('2d').drawImage(video, 0, 0, 160, 120);
  let untainted = false;
  try {
    untainted = canvas.toDataURL('image/png').startsWith('data:image/png');
  } catch (error) {
    untainted = false;
  }
  report({ played: true, currentTime: video.currentTime, untainted, src: video.currentSrc.startsWith(T.mediaBase) });
});
video.src = T.mediaBase + 'clip.webm';
video.play().catch((error) => report({ playError: String(error) }));
