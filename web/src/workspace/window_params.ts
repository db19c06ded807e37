// What the page address tells the shell: which window this is and, for a detached chart
// window, the pane it starts with. Values that break a rule are ignored one by one.

import { readPaneLook, type PaneLook } from '../model/pane';
import { MAIN_WINDOW_ID, windowIdFromQuery } from '../platform/window_identity';
import type { AdjustmentMode } from '../model/records';
import type { PriceScaleMode } from '../../chart-engine/price_scale';
import type { MagnetMode } from '../../chart-engine/interaction';
import type { LinkGroup } from '../../chart-engine/domain';

/** The pane a window starts with: the address's fields, and the look of the pane it copies. */
export interface InitialPane extends Partial<PaneLook> {
  symbolId?: string;
  timeframe?: string;
  linkGroup?: LinkGroup;
  adjustment?: AdjustmentMode;
  scaleMode?: PriceScaleMode;
  magnetMode?: MagnetMode;
  regularHours: boolean;
}

export interface WindowParams {
  windowId: string;
  isDetached: boolean;
  initialPane: InitialPane;
}

const TIMEFRAME_CODE = /^[1-9]\d{0,2}[smhdwM]$/;

function oneOf<T extends string>(value: string | null, allowed: readonly T[]): T | undefined {
  if (value === null) return undefined;
  const v = value.trim().toUpperCase();
  return (allowed as readonly string[]).includes(v) ? (v as T) : undefined;
}

export function parseWindowParams(search: string): WindowParams {
  const q = new URLSearchParams(search);
  const windowId = windowIdFromQuery(search);
  const pane: InitialPane = { regularHours: q.get('regularHours') === '1' };
  const symbol = q.get('symbol')?.trim();
  if (symbol && symbol.split(':').length === 3) pane.symbolId = symbol;
  const tf = q.get('tf')?.trim();
  if (tf && TIMEFRAME_CODE.test(tf)) pane.timeframe = tf;
  const linkGroup = oneOf(q.get('linkGroup'), ['NONE', 'RED', 'BLUE', 'GREEN', 'YELLOW', 'PURPLE'] as const);
  if (linkGroup) pane.linkGroup = linkGroup;
  const adjustment = oneOf(q.get('adj'), ['NONE', 'QFQ', 'HFQ'] as const);
  if (adjustment) pane.adjustment = adjustment;
  const scaleMode = oneOf(q.get('scale'), ['LINEAR', 'LOG', 'PERCENTAGE'] as const);
  if (scaleMode) pane.scaleMode = scaleMode;
  const magnetMode = oneOf(q.get('magnet'), ['OFF', 'WEAK', 'STRONG'] as const);
  if (magnetMode) pane.magnetMode = magnetMode;
  Object.assign(pane, readPaneLook(q.get('pane')));
  return {
    windowId,
    isDetached: q.get('detached') === '1' || windowId !== MAIN_WINDOW_ID,
    initialPane: pane,
  };
}

/** The current page's window parameters. */
export function readWindowParams(): WindowParams {
  return parseWindowParams(window.location.search);
}

/** Whether an element takes typed text, so window shortcuts leave its keys alone. */
export function isTextEntry(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return (el as HTMLElement).isContentEditable === true;
}

const PUSH_GUIDE_SECTIONS = ['OVERVIEW', 'TROUBLESHOOTING', 'SECURITY', 'FEISHU', 'DINGTALK', 'WECOM', 'BARK', 'TELEGRAM', 'DISCORD', 'WEBHOOK'] as const;
const US_KEY_GUIDE_SECTIONS = ['OVERVIEW', 'FINNHUB', 'ALPACA', 'PROXY_FAQ', 'SECURITY'] as const;

export type StartPage =
  | { kind: 'push-guide'; section: string }
  | { kind: 'us-key-guide'; section: string }
  | { kind: 'app' };

/** Which page the address asks for; any other `page` value is the application. */
export function startPageFromQuery(search: string): StartPage {
  const q = new URLSearchParams(search);
  const page = q.get('page');
  if (page === 'push-guide') return { kind: page, section: oneOf(q.get('section'), PUSH_GUIDE_SECTIONS) ?? 'OVERVIEW' };
  if (page === 'us-key-guide') return { kind: page, section: oneOf(q.get('section'), US_KEY_GUIDE_SECTIONS) ?? 'OVERVIEW' };
  return { kind: 'app' };
}
