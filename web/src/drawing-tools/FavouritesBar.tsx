// The favourites bar: the starred tools beside the chart, with a grip that drags it and,
// on a double click, puts it back in its own place.

import { drawingKindLabel } from '../workspace/i18n/labels';
import { usePreferences } from '../workspace/i18n/preferences';
import { ToolIcon } from './ToolIcon';
import type { FavouritesBarState } from './use_favourites_bar';

export function FavouritesBar({ bar, activeTool, onPick }: { bar: FavouritesBarState; activeTool: string | null; onPick: (kind: string) => void }) {
  const { t, locale } = usePreferences();
  return (
    <div ref={bar.barRef} className={`qx-draw-favbar${bar.dragging ? ' dragging' : ''}`} style={bar.style} onPointerDown={(e) => e.stopPropagation()}>
      <span className="qx-draw-favbar-grip" title={t('draw.favMoveTip')} onPointerDown={bar.startDrag} onDoubleClick={bar.resetPlace}>
        ⋮⋮
      </span>
      {bar.favourites.map((kind) => {
        const name = drawingKindLabel(kind, locale);
        return (
          <button key={kind} type="button" className={`qx-draw-btn${activeTool === kind ? ' active' : ''}`} data-kind={kind} title={name} aria-label={name} onClick={() => onPick(kind)}>
            <ToolIcon kind={kind} />
          </button>
        );
      })}
    </div>
  );
}
