// The drawing model and drawing price geometry, for the drawing tools and the plan
// workflow: the chart engine owns them.
export * from '../../chart-engine/drawing_model';
