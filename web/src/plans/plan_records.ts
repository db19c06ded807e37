// A stored plan signal as the plan commands and events carry it.

/** A stored plan signal: the payload of "plan-signal" and the answer of take_plan_focus. */
export interface HistoryItem {
  id: number;
  signal: {
    planId: string;
    name: string;
    scope: { symbol: string; timeframe: string; adjustment?: string };
    side: string;
    kind: string;
    legId?: string | null;
    price: number;
    atMs: number;
    references?: string[];
    recovered?: boolean;
    [field: string]: unknown;
  };
  notification?: string;
}
