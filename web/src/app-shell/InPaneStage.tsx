// Shows its children inside one chart pane's stage (the plot area under the pane's header
// and readout), though the shell renders them: a tool that belongs to the active pane then
// sits within that pane, moves and resizes with it, and never covers a neighbour's header
// in a grid nor the pane's own readout.

import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export function InPaneStage({ paneId, children }: { paneId: string | null; children: ReactNode }) {
  const marker = useRef<HTMLSpanElement>(null);
  const [host, setHost] = useState<HTMLElement | null>(null);
  // The panes are laid out by the same render as this marker: look the stage up after each.
  useLayoutEffect(() => {
    const stage = marker.current?.closest('.qx-chart-stage');
    const found = stage && paneId ? stage.querySelector<HTMLElement>(`.qx-chart-pane[data-pane-id="${CSS.escape(paneId)}"] .qx-pane-stage`) : null;
    setHost((current) => (current === found ? current : found));
  });
  return (
    <>
      <span ref={marker} hidden />
      {host ? createPortal(children, host) : null}
    </>
  );
}
