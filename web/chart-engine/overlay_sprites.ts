// Places the small surfaces over the scene: the separator highlight, the crosshair pieces,
// the HUD and the replay veil. Each sprite repaints only when its own key changes.

import type { ChartModel } from './chart_model';
import type { PerfSnapshot } from './frame_scheduler';
import { crosshairPieces, hudPiece, replayVeilPiece, separatorPiece, type SpritePiece } from './render_overlay';
import type { Surfaces } from './surfaces';
import { measureTextCached } from './text_measure';

// Sprites in stacking order over the scene.
const Z = { separator: 1, crossV: 2, crossH: 3, magnet: 4, priceLabel: 5, timeLabel: 6, hud: 7, veil: 8 } as const;

export function placeSprites(surfaces: Surfaces, model: ChartModel, perf: () => PerfSnapshot): void {
  const layout = model.layout;
  const dpr = layout.dpr;
  const put = (name: string, z: number, piece: SpritePiece | null) => {
    if (piece) surfaces.sprite(name, z).show(piece.area, dpr, piece.key, piece.draw);
    else surfaces.sprite(name, z).hide();
  };
  const c = model.crosshair;
  put('separator', Z.separator, separatorPiece(layout, model.theme, c.hoveredSeparatorIndex));
  const cross = crosshairPieces({
    layout, theme: model.theme, crosshair: c, mainScale: model.priceScale, panes: model.paneManager.list(), timezone: model.timezone,
    measureText: measureTextCached,
  });
  put('crosshair-vertical', Z.crossV, cross.vertical);
  put('crosshair-horizontal', Z.crossH, cross.horizontal);
  put('crosshair-magnet', Z.magnet, cross.magnet);
  put('crosshair-price', Z.priceLabel, cross.priceLabel);
  put('crosshair-time', Z.timeLabel, cross.timeLabel);
  put('hud', Z.hud, model.showHud ? hudPiece(layout, model.theme, perf()) : null);
  put('replay-veil', Z.veil, model.replayPickMode && c.visible ? replayVeilPiece(layout, c.x) : null);
}
