// Market Ticker: the day's curve of each of the three series of "korv-markets" with its
// change, over a floor of bars moving with the music; the problem text when the window
// has no data. Everything it knows arrives in the window's messages.
'use strict';
(function () {
  const tv = new URLSearchParams(location.search).get('tv') === '1';
  const canvas = document.getElementById('picture');
  const ctx = canvas.getContext('2d');
  let scale = 1;
  let today = null;
  let problem = '';
  let last = null;

  const LABELS = { SPY: 'S&P 500', QQQ: 'Nasdaq', DIA: 'Dow' };
  const MINUTES = 390; // 09:30 to 16:00

  function resize() {
    scale = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(window.innerWidth * scale));
    canvas.height = Math.max(1, Math.round(window.innerHeight * scale));
    if (last) draw(last);
  }

  function num(v, fallback) {
    return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
  }

  function text(v) {
    return typeof v === 'string' ? v : '';
  }

  // The window's problem text without its code ("bad-key: ..." shows what follows).
  function problemText(v) {
    const t = text(v);
    const m = /^([a-z-]+)(?:: (.*))?$/s.exec(t);
    if (!m) return t;
    if (m[2]) return m[2];
    if (m[1] === 'no-key') return 'Add your Twelve Data key to see the markets';
    return 'No market data right now';
  }

  function signed(v) {
    return (v >= 0 ? '+' : '\u2212') + Math.abs(v).toFixed(2) + '%';
  }

  function series() {
    if (!today || !Array.isArray(today.series)) return [];
    return today.series.filter(function (s) {
      return s && typeof s === 'object';
    });
  }

  function drawSeries(s, x, y, w, h, size) {
    const change = num(s.change, 0);
    const up = change >= 0;
    const colour = up ? 'rgb(80, 220, 130)' : 'rgb(240, 90, 90)';
    const name = LABELS[text(s.symbol)] || text(s.name) || text(s.symbol);
    ctx.textBaseline = 'top';
    ctx.textAlign = 'left';
    ctx.font = 'bold ' + size + 'px sans-serif';
    ctx.fillStyle = 'rgb(235, 235, 235)';
    ctx.fillText(name, x, y, w * 0.5);
    ctx.textAlign = 'right';
    ctx.fillStyle = colour;
    ctx.fillText(signed(change), x + w, y, w * 0.45);

    const points = Array.isArray(s.points) ? s.points : [];
    const top = y + size * 1.4;
    const height = h - size * 1.6;
    if (points.length < 2 || height <= 4) return;
    let lo = 0;
    let hi = 0;
    for (const p of points) {
      const v = num(p && p[1], 0);
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
    const span = Math.max(0.1, hi - lo);
    const yOf = function (v) {
      return top + (1 - (v - lo) / span) * height;
    };
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.2)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(x, yOf(0));
    ctx.lineTo(x + w, yOf(0));
    ctx.stroke();
    ctx.strokeStyle = colour;
    ctx.lineWidth = Math.max(1.5, 2 * scale);
    ctx.beginPath();
    points.forEach(function (p, i) {
      const px = x + (Math.min(MINUTES, Math.max(0, num(p && p[0], 0))) / MINUTES) * w;
      const py = yOf(num(p && p[1], 0));
      if (i === 0) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    });
    ctx.stroke();
  }

  function draw(f) {
    last = f;
    const w = canvas.width;
    const h = canvas.height;
    ctx.fillStyle = 'rgb(8, 10, 18)';
    ctx.fillRect(0, 0, w, h);

    const bands = f && f.bands && f.bands.length ? f.bands : [];
    const floor = h * 0.22;
    const bw = w / Math.max(1, bands.length);
    for (let i = 0; i < bands.length; i++) {
      const v = Math.min(1, Math.max(0, num(bands[i], 0)));
      ctx.fillStyle = 'rgba(70, 110, 200, ' + (0.25 + 0.4 * v) + ')';
      ctx.fillRect(i * bw + 1, h - v * floor, Math.max(1, bw - 2), v * floor);
    }

    const size = Math.round((tv ? 28 : 13) * scale);
    const margin = size;
    const list = series();
    if (!list.length) {
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.font = size + 'px sans-serif';
      ctx.fillStyle = 'rgba(235, 235, 235, 0.8)';
      const message = problem ? problem : 'Waiting for market data\u2026';
      ctx.fillText(message, w / 2, h / 2, w - 2 * margin);
      return;
    }
    const rowHeight = (h - floor - 2 * margin) / list.length;
    list.forEach(function (s, i) {
      drawSeries(s, margin, margin + i * rowHeight, w - 2 * margin, rowHeight - size * 0.5, size);
    });
    if (today && today.open === false) {
      ctx.textAlign = 'right';
      ctx.textBaseline = 'bottom';
      ctx.font = Math.round(size * 0.8) + 'px sans-serif';
      ctx.fillStyle = 'rgba(235, 235, 235, 0.5)';
      ctx.fillText('Market closed' + (text(today.date) ? ' \u00b7 ' + text(today.date) : ''), w - margin, h - 4 * scale);
    }
  }

  window.addEventListener('resize', resize);
  resize();
  window.addEventListener('message', function (event) {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (!data || typeof data !== 'object') return;
    if (data.type === 'korv-frame') {
      draw(data);
    } else if (data.type === 'korv-markets') {
      if (data.today && typeof data.today === 'object') {
        today = data.today;
        problem = '';
      } else {
        today = null;
        problem = problemText(data.problem);
      }
      draw(last || {});
    }
  });
  window.parent.postMessage({ type: 'korv-ready' }, '*');
})();
