// The wordmark drawn as dots on its canvas.

const GLYPHS = {
  T: [31, 4, 4, 4, 4, 4, 4],
  a: [0, 0, 14, 1, 15, 17, 15],
  r: [0, 0, 22, 25, 16, 16, 16],
  n: [0, 0, 22, 25, 17, 17, 17],
  i: [4, 0, 12, 4, 4, 4, 14],
  x: [0, 0, 17, 10, 4, 10, 17],
  l: [12, 4, 4, 4, 4, 4, 14],
  e: [0, 0, 14, 17, 31, 16, 15],
  f: [6, 9, 8, 28, 8, 8, 8],
};
function drawWordmark(canvas) {
  const context = canvas?.getContext?.('2d');
  if (!context) return;
  const word = 'Tarnixleaf';
  const step = canvas.width / 59;
  context.fillStyle = getComputedStyle(canvas).color;
  [...word].forEach((letter, l) => {
    (GLYPHS[letter] ?? []).forEach((mask, r) => {
      for (let c = 0; c < 5; c++) {
        if (!(mask & (16 >> c))) continue;
        context.beginPath();
        context.arc((6 * l + c + 0.5) * step, (r + 0.5) * step, 0.36 * step, 0, Math.PI * 2);
        context.fill();
      }
    });
  });
}

export { drawWordmark };
