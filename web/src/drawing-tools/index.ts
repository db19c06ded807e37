// The drawing model and drawing price geometry, for the chart engine, the drawing
// tools and the plan workflow.
export * from './model';
export * from './geometry';
export type * from './types';
