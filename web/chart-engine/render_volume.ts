// The volume overlay under the candles: linear up to a knee set by the visible volumes,
// compressed above it so one huge bar does not flatten the rest. Batched by colour.

import type { Rect } from './panes';
import { alignEdge, type Ctx } from './pixel';
import type { DataPassInput, DataPassResult } from './render_input';

/** Volumes up to the knee are linear; above it they are compressed logarithmically. */
export function compressVolume(v: number, knee: number): number {
  if (knee <= 0 || v <= knee) return v;
  const s = Math.log(v / knee);
  return knee * (1 + s / (1 + s));
}

/** Volume bars along the bottom of the main plot, compressed above the knee; records the
 *  scale it drew in `out`. */
export function drawVolumeOverlay(ctx: Ctx, d: DataPassInput, plot: Rect, out: DataPassResult): void {
  const { buffer, timeScale: ts, theme } = d;
  const dpr = d.layout.dpr;
  const H = plot.height * 0.16;
  const base = plot.y + plot.height;
  const spacing = ts.barSpacing;
  const wDev = Math.max(1, Math.floor(spacing * 0.72 * dpr));
  const w = wDev / dpr;
  let first = d.range.startIndex;
  let last = d.range.endIndex;
  while (first <= last && plot.x + ts.indexToCoordinate(first) + w / 2 <= plot.x) first++;
  while (last >= first && plot.x + ts.indexToCoordinate(last) - w / 2 >= plot.x + plot.width) last--;
  if (last < first) return;
  const scale = buffer.visibleVolumeScale(first, last);
  out.volume = { first, last, peak: scale.peak, knee: scale.knee };
  if (scale.peak <= 0) return;
  const knee = scale.knee;
  const cPeak = compressVolume(scale.peak, knee);
  const { opens, closes, volumes } = buffer;
  const barX = (i: number) => {
    const cx = plot.x + ts.indexToCoordinate(i);
    return wDev === 1 ? alignEdge(cx, dpr) : alignEdge(cx - w / 2, dpr);
  };
  const barTop = (v: number) => Math.min(base - 1 / dpr, alignEdge(base - (H * compressVolume(v, knee)) / cPeak, dpr));
  if (spacing * dpr < 1) {
    // Several bars per pixel column: the column shows its largest volume.
    let colX = NaN;
    let colV = 0;
    let colUp = true;
    const up: number[] = [];
    const down: number[] = [];
    const flush = () => {
      if (colV > 0) (colUp ? up : down).push(colX, colV);
    };
    for (let i = first; i <= last; i++) {
      const v = volumes[i]!;
      const x = barX(i);
      if (x !== colX) {
        flush();
        colX = x;
        colV = 0;
      }
      if (Number.isFinite(v) && v > 0 && v >= colV) {
        colV = v;
        colUp = closes[i]! >= opens[i]!;
      }
    }
    flush();
    for (const [list, color] of [[up, theme.upVolumeColor], [down, theme.downVolumeColor]] as const) {
      ctx.fillStyle = color;
      ctx.beginPath();
      for (let k = 0; k < list.length; k += 2) {
        const top = barTop(list[k + 1]!);
        ctx.rect(list[k]!, top, w, base - top);
      }
      ctx.fill();
    }
  } else {
    for (const upPass of [true, false]) {
      ctx.fillStyle = upPass ? theme.upVolumeColor : theme.downVolumeColor;
      ctx.beginPath();
      for (let i = first; i <= last; i++) {
        const v = volumes[i]!;
        if (!(Number.isFinite(v) && v > 0)) continue;
        if (closes[i]! >= opens[i]! !== upPass) continue;
        const top = barTop(v);
        ctx.rect(barX(i), top, w, base - top);
      }
      ctx.fill();
    }
  }
  out.knee = scale.peak > knee && knee > 0 ? knee : 0;
}
