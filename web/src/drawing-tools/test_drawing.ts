// A stored drawing for the front end's unit tests: only what a case names differs from
// a plain, unlocked drawing on one symbol. Test-only: never imported by the application.
import type { DrawingObject, DrawingStyle } from '../../chart-engine/drawing_model';

export const testDrawing = (kind: string, style: Partial<DrawingStyle> = {}, extra: Partial<DrawingObject> = {}): DrawingObject => ({
  id: 'd1',
  symbolId: 'CRYPTO:BINANCE:BTCUSDT',
  kind,
  anchors: [],
  scaleMode: 'LINEAR',
  visibleTimeframes: [],
  style: { color: '#26a69a', lineWidth: 1, ...style },
  locked: false,
  revision: 1,
  ...extra,
});
