window.addEventListener('load', () => window.__TARNIX__.invoke('ready', {}));
