// The chart engines the label benchmark page compares, served by the bench's Vite config:
// 'now' is this tree's, the others earlier commits' (same public API).
declare module 'virtual:label-engines' {
  export const engines: Record<string, () => Promise<typeof import('../chart-engine/engine')>>;
  export const drawingHitTests: Record<string, () => Promise<typeof import('../chart-engine/drawings/hit_test')>>;
}
