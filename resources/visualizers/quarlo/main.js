// Quarlo: the 32 bands as mirrored bars around a ring that swells with the beat pulse.
// Everything it knows arrives in "korv-frame" messages from the visualizer window.
'use strict';
(function () {
  const tv = new URLSearchParams(location.search).get('tv') === '1';
  const canvas = document.getElementById('picture');
  const ctx = canvas.getContext('2d');
  let scale = 1;
  let hue = 200;

  function resize() {
    scale = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(window.innerWidth * scale));
    canvas.height = Math.max(1, Math.round(window.innerHeight * scale));
  }

  function num(v, fallback) {
    return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
  }

  function draw(f) {
    const w = canvas.width;
    const h = canvas.height;
    const bands = f.bands && f.bands.length ? f.bands : [];
    const pulse = Math.min(1, Math.max(0, num(f.pulse, 0)));
    const bass = Math.min(1, Math.max(0, num(f.bass, 0)));
    hue = (hue + num(f.dt, 0) * (8 + 40 * bass)) % 360;

    ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
    ctx.fillRect(0, 0, w, h);

    const cx = w / 2;
    const cy = h / 2;
    const base = Math.min(w, h) * (0.16 + 0.05 * pulse);
    const reach = Math.min(w, h) * 0.32;
    const n = bands.length;
    ctx.lineCap = 'round';
    ctx.lineWidth = Math.max(2, (Math.PI * base) / Math.max(1, n) * 0.9);
    for (let i = 0; i < n; i++) {
      const v = Math.min(1, Math.max(0, num(bands[i], 0)));
      for (const side of [-1, 1]) {
        const a = -Math.PI / 2 + side * ((i + 0.5) / n) * Math.PI;
        const r0 = base;
        const r1 = base + 2 + v * reach;
        ctx.strokeStyle = 'hsl(' + ((hue + i * 6) % 360) + ', 85%, ' + (45 + 25 * v) + '%)';
        ctx.beginPath();
        ctx.moveTo(cx + Math.cos(a) * r0, cy + Math.sin(a) * r0);
        ctx.lineTo(cx + Math.cos(a) * r1, cy + Math.sin(a) * r1);
        ctx.stroke();
      }
    }

    ctx.strokeStyle = 'hsla(' + hue + ', 90%, 70%, ' + (0.35 + 0.65 * pulse) + ')';
    ctx.lineWidth = Math.max(2, 3 * scale + 10 * pulse * scale);
    ctx.beginPath();
    ctx.arc(cx, cy, base * 0.92, 0, Math.PI * 2);
    ctx.stroke();

    const title = typeof f.title === 'string' ? f.title : '';
    if (title) {
      const size = Math.round((tv ? 30 : 13) * scale);
      ctx.font = size + 'px sans-serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'bottom';
      ctx.fillStyle = f.playing ? 'rgba(255, 255, 255, 0.8)' : 'rgba(255, 255, 255, 0.4)';
      ctx.fillText(title, cx, h - size * 0.8, w * 0.9);
    }
  }

  window.addEventListener('resize', resize);
  resize();
  window.addEventListener('message', function (event) {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (data && typeof data === 'object' && data.type === 'korv-frame') draw(data);
  });
  window.parent.postMessage({ type: 'korv-ready' }, '*');
})();
