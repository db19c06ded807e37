// The plans side panel with the journal in its journal tab. The two screens meet here,
// in the shell, so that neither folder imports the other; one on-demand chunk still
// brings both, as when the panel held the journal itself.

import { JournalPanel } from '../journal/JournalPanel';
import { PlanSidePanel, type PlanSidePanelProps } from '../plans/PlanSidePanel';

export interface PlanDeskProps extends Omit<PlanSidePanelProps, 'journal'> {
  /** The chart the journal files new entries under. */
  activeSymbol: string;
  activeTimeframe: string;
  /** A picture of the active chart as a data URL, or null. */
  onCaptureSnapshot?: () => string | null;
  onJumpToChart?: (symbolId: string, timeframe: string) => void;
}

const noSnapshot = (): string | null => null;
const noJump = (): void => undefined;

export function PlanDesk({ activeSymbol, activeTimeframe, onCaptureSnapshot, onJumpToChart, ...props }: PlanDeskProps) {
  const journal = (
    <JournalPanel
      activeSymbol={activeSymbol}
      activeTimeframe={activeTimeframe}
      onCaptureSnapshot={onCaptureSnapshot ?? noSnapshot}
      onJumpToChart={onJumpToChart ?? noJump}
    />
  );
  return <PlanSidePanel {...props} journal={journal} />;
}
