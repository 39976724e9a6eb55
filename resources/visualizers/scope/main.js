// Scope: the frame's 256-point waveform as a trace that glows with the level and flashes
// on kicks. Everything it knows arrives in "korv-frame" messages from the visualizer window.
'use strict';
(function () {
  const tv = new URLSearchParams(location.search).get('tv') === '1';
  const canvas = document.getElementById('picture');
  const ctx = canvas.getContext('2d');
  let scale = 1;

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
    const wave = f.wave && f.wave.length ? f.wave : [];
    const level = Math.min(1, Math.max(0, num(f.level, 0)));
    const kick = Math.min(1, Math.max(0, num(f.kick, 0)));

    ctx.fillStyle = 'rgba(0, 8, 4, ' + (0.3 + 0.2 * (1 - level)) + ')';
    ctx.fillRect(0, 0, w, h);

    ctx.strokeStyle = 'rgba(40, 90, 60, 0.5)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(0, h / 2);
    ctx.lineTo(w, h / 2);
    ctx.stroke();

    if (wave.length > 1) {
      ctx.strokeStyle = 'rgb(' + Math.round(90 + 165 * kick) + ', 255, ' + Math.round(140 + 80 * level) + ')';
      ctx.lineWidth = Math.max(1.5, (1.5 + 3 * level) * scale);
      ctx.shadowColor = 'rgb(80, 255, 160)';
      ctx.shadowBlur = (4 + 20 * level) * scale;
      ctx.beginPath();
      for (let i = 0; i < wave.length; i++) {
        const x = (i / (wave.length - 1)) * w;
        const y = h / 2 - Math.max(-1, Math.min(1, num(wave[i], 0))) * h * 0.42;
        if (i === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      ctx.stroke();
      ctx.shadowBlur = 0;
    }

    const title = typeof f.title === 'string' ? f.title : '';
    if (title) {
      const size = Math.round((tv ? 30 : 13) * scale);
      ctx.font = size + 'px monospace';
      ctx.textAlign = 'left';
      ctx.textBaseline = 'top';
      ctx.fillStyle = 'rgba(120, 255, 170, 0.7)';
      ctx.fillText(title, size, size, w - 2 * size);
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
