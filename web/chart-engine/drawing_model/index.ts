// The drawing model and drawing price geometry: what a drawing is, how its anchors map
// to prices and times. The engine draws and edits these; the application stores them.
export * from './model';
export * from './geometry';
export type * from './types';
