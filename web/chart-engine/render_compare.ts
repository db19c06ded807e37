// Comparison symbols over the main plot: each as a percentage line from its first
// visible value, with its last change on the price axis.

import type { CompareSeries } from './indicator_types';
import { roundedRectPath, type Ctx } from './pixel';
import { mainMetrics, type DataPassInput } from './render_input';

export function drawCompareSeries(ctx: Ctx, d: DataPassInput, list: readonly CompareSeries[]): void {
  const main = mainMetrics(d.layout);
  const plot = main.plotRect;
  const { buffer: B, timeScale: ts, mainScale: ps } = d;
  const from = Math.max(0, d.range.startIndex);
  const to = Math.min(B.length - 1, d.range.endIndex);
  if (to < from) return;
  const ref = B.closes[from]!;
  if (!Number.isFinite(ref) || Math.abs(ref) < 1e-12) return;
  const axis = main.priceAxisRect;
  for (const cmp of list) {
    const n = Math.min(cmp.timestamps.length, cmp.closes.length);
    if (n === 0) continue;
    ctx.save();
    ctx.beginPath();
    ctx.rect(plot.x, plot.y, plot.width, plot.height);
    ctx.clip();
    ctx.strokeStyle = cmp.color;
    ctx.lineWidth = 1.5;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    let base = NaN;
    let lastPct = NaN;
    let lastY = NaN;
    let j = -1;
    for (let i = from; i <= to; i++) {
      const t = B.timestamps[i]!;
      // latest comparison time <= bar time
      if (j < 0 || cmp.timestamps[j]! > t || (j + 1 < n && cmp.timestamps[j + 1]! <= t)) {
        let lo = 0, hi = n - 1, found = -1;
        while (lo <= hi) {
          const mid = (lo + hi) >>> 1;
          if (cmp.timestamps[mid]! <= t) { found = mid; lo = mid + 1; } else hi = mid - 1;
        }
        j = found;
      }
      if (j < 0) continue;
      const v = cmp.closes[j]!;
      if (!Number.isFinite(v) || v <= 0) continue;
      if (Number.isNaN(base)) base = v;
      const pct = (v - base) / base;
      const x = plot.x + ts.indexToCoordinate(i);
      const y = plot.y + ps.priceToCoordinate(ref * (1 + pct));
      if (Number.isNaN(lastY)) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
      lastY = y;
      lastPct = pct * 100;
    }
    ctx.stroke();
    ctx.restore();
    if (Number.isNaN(lastY)) continue;
    const text = `${cmp.label} ${lastPct >= 0 ? '+' : ''}${lastPct.toFixed(1)}%`;
    const top = Math.max(axis.y, Math.min(axis.y + axis.height - 17, lastY - 8.5));
    ctx.fillStyle = cmp.color;
    roundedRectPath(ctx, axis.x + 1, top, axis.width - 2, 17, 3);
    ctx.fill();
    ctx.fillStyle = '#0b0e14';
    ctx.font = `600 9.5px ${d.theme.monoFontFamily}`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, axis.x + 4, top + 8.5);
  }
}

