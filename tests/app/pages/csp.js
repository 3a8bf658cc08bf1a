// Records what the content security policy blocked, then reports after load.
const violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  violations.push({ directive: event.effectiveDirective || event.violatedDirective, blocked: event.blockedURI });
});
window.addEventListener('load', () => {
  // Let queued violation events arrive before reporting.
  setTimeout(() => {
    window.__TARNIX__.invoke('report', {
      inlineRan: window.inlineRan === true,
      remoteWidth: document.getElementById('remote').naturalWidth,
      inlineWidth: document.getElementById('inline').naturalWidth,
      violations,
    });
  }, 0);
});
