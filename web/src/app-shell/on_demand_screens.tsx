// The shell's dialogs, panels and screens that no window shows as it starts: legal texts
// and notices, settings dialogs, the indicator catalog and its editors, the drawing
// tools' panels, the data sources, push channels, symbol search, plans and the journal.
// Each fetches its code the first time it is shown.

import { onDemand, whenOpen } from '../workspace/on_demand';

export const LegalDialog = onDemand(() => import('../legal/LegalDialog').then((m) => m.LegalDialog));
export const ShortcutsDialog = onDemand(() => import('./ShortcutsDialog').then((m) => m.ShortcutsDialog), whenOpen);
export const BackupDialog = onDemand(() => import('../settings/BackupDialog').then((m) => m.BackupDialog), whenOpen);
export const UpdatesDialog = onDemand(() => import('../settings/UpdatesDialog').then((m) => m.UpdatesDialog), whenOpen);
export const PushChannelManager = onDemand(() => import('../push/PushChannelManager').then((m) => m.PushChannelManager), whenOpen);
export const DataSourceManager = onDemand(() => import('../data-sources/DataSourceManager').then((m) => m.DataSourceManager), whenOpen);
export const OnboardingDialog = onDemand(() => import('../data-sources/OnboardingDialog').then((m) => m.OnboardingDialog), whenOpen);
export const SymbolSearchModal = onDemand(() => import('../watchlist/SymbolSearchModal').then((m) => m.SymbolSearchModal), whenOpen);

export const IndicatorsModal = onDemand(() => import('../indicators/IndicatorsModal').then((m) => m.IndicatorsModal), whenOpen);
export const IndicatorSettingsDialog = onDemand(
  () => import('../indicators/IndicatorSettingsDialog').then((m) => m.IndicatorSettingsDialog),
  (p) => p.instance !== null && p.meta !== null,
);
export const IndicatorContextMenu = onDemand(() => import('../indicators/IndicatorContextMenu').then((m) => m.IndicatorContextMenu));
export const FormulaEditorDialog = onDemand(() => import('../indicators/FormulaEditorDialog').then((m) => m.FormulaEditorDialog), whenOpen);

export const DrawingContextMenu = onDemand(() => import('../drawing-tools/DrawingContextMenu').then((m) => m.DrawingContextMenu));
export const DrawingSettingsDialog = onDemand(() => import('../drawing-tools/DrawingSettingsDialog').then((m) => m.DrawingSettingsDialog));
export const DrawingObjectTree = onDemand(() => import('../drawing-tools/DrawingObjectTree').then((m) => m.DrawingObjectTree));
export const FloatingDrawingToolbar = onDemand(
  () => import('../drawing-tools/FloatingDrawingToolbar').then((m) => m.FloatingDrawingToolbar),
  (p) => p.drawing !== null,
);

export const PlanWorkbench = onDemand(() => import('../plans/PlanWorkbench').then((m) => m.PlanWorkbench));
export const PlanSidePanel = onDemand(() => import('./PlanDesk').then((m) => m.PlanDesk));
