// Tells the native side when the document is ready.
document.addEventListener('DOMContentLoaded', () => window.__TARNIX__.invoke('started'));
if (document.readyState !== 'loading') window.__TARNIX__.invoke('started');
