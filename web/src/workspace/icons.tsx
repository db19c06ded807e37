// The shared line icons: outline only, on an 18 x 18 grid, stroked in the text colour.

import type { ReactElement } from 'react';

export type IconName =
  | 'watchlist' | 'plans' | 'layers' | 'candles' | 'more' | 'plus' | 'edit' | 'keepDrawing'
  | 'eraseMode' | 'close' | 'check' | 'down' | 'clock' | 'bell' | 'lock' | 'unlock' | 'eye'
  | 'eyeOff' | 'settings' | 'trash' | 'stepBack' | 'play' | 'pause' | 'stepForward' | 'snapshot'
  | 'replay' | 'indicators' | 'layout';

const SHAPES: Readonly<Record<IconName, ReactElement>> = {
  watchlist: <path d="M3 5h12M3 9h12M3 13h8" />,
  plans: (
    <>
      <rect x="4" y="3.5" width="10" height="12" rx="1.5" />
      <path d="M7 3.5V2.5h4v1M6.5 10l2 2 3.5-4" />
    </>
  ),
  layers: <path d="M9 2.5l6.5 3.5L9 9.5 2.5 6zM2.5 9L9 12.5 15.5 9M2.5 12L9 15.5 15.5 12" />,
  candles: (
    <>
      <path d="M6 2.5v2.5M6 12v3.5M12 4v3M12 13v1.5" />
      <rect x="4.5" y="5" width="3" height="7" rx=".5" />
      <rect x="10.5" y="7" width="3" height="6" rx=".5" />
    </>
  ),
  more: (
    <>
      <circle cx="4" cy="9" r=".9" />
      <circle cx="9" cy="9" r=".9" />
      <circle cx="14" cy="9" r=".9" />
    </>
  ),
  plus: <path d="M9 3.5v11M3.5 9h11" />,
  edit: <path d="M11.5 3.5l3 3-8 8H3.5v-3zM10 5l3 3" />,
  keepDrawing: <path d="M2.5 12c1.5-4 3-4 4.5-1s3 3 4.5-1 2.5-3 4-1" />,
  eraseMode: <path d="M7 14.5L3 10.5l6.5-6.5 5 5-5.5 5.5zM6 7.5l5 5M3 15.5h12" />,
  close: <path d="M4.5 4.5l9 9M13.5 4.5l-9 9" />,
  check: <path d="M3.5 9.5l3.5 3.5 7.5-8" />,
  down: <path d="M5 7l4 4 4-4" />,
  clock: (
    <>
      <circle cx="9" cy="9" r="6.5" />
      <path d="M9 5v4l2.5 2" />
    </>
  ),
  bell: <path d="M5 12.5V8a4 4 0 0 1 8 0v4.5l1.5 1.5h-11zM7.5 15.5a1.5 1.5 0 0 0 3 0" />,
  lock: (
    <>
      <rect x="4" y="8" width="10" height="7.5" rx="1.5" />
      <path d="M6 8V5.5a3 3 0 0 1 6 0V8" />
    </>
  ),
  unlock: (
    <>
      <rect x="4" y="8" width="10" height="7.5" rx="1.5" />
      <path d="M6 8V5.5a3 3 0 0 1 5.8-1" />
    </>
  ),
  eye: (
    <>
      <path d="M1.5 9S4.5 3.5 9 3.5 16.5 9 16.5 9 13.5 14.5 9 14.5 1.5 9 1.5 9z" />
      <circle cx="9" cy="9" r="2.2" />
    </>
  ),
  eyeOff: (
    <>
      <path opacity=".5" d="M1.5 9S4.5 3.5 9 3.5 16.5 9 16.5 9 13.5 14.5 9 14.5 1.5 9 1.5 9z" />
      <path d="M3 15L15 3" />
    </>
  ),
  settings: (
    <>
      <circle cx="9" cy="9" r="2.3" />
      <path d="M9 1.8v2M9 14.2v2M1.8 9h2M14.2 9h2M3.9 3.9l1.4 1.4M12.7 12.7l1.4 1.4M3.9 14.1l1.4-1.4M12.7 5.3l1.4-1.4" />
      <circle cx="9" cy="9" r="5" />
    </>
  ),
  trash: <path d="M3 5h12M7 5V3.5h4V5M4.5 5l.8 10.5h7.4L13.5 5M7.5 8v5M10.5 8v5" />,
  // The media transport: drawn, since the media-control characters are missing from
  // common fonts and would show as empty boxes.
  stepBack: <path d="M4.5 4v10M14 4.5L7 9l7 4.5z" />,
  play: <path d="M5.5 3.5L14 9l-8.5 5.5z" />,
  pause: <path d="M6.5 4v10M11.5 4v10" />,
  stepForward: <path d="M13.5 4v10M4 4.5L11 9l-7 4.5z" />,
  snapshot: (
    <>
      <path d="M2.5 6h3l1.5-2h4l1.5 2h3v8.5h-13z" />
      <circle cx="9" cy="10" r="2.6" />
    </>
  ),
  replay: <path d="M9 3L3 9l6 6M15 3L9 9l6 6" />,
  indicators: <path d="M2.5 15.5h13M3 12l3.5-4.5 3 2.5 5.5-7" />,
  layout: (
    <>
      <rect x="2.5" y="3.5" width="13" height="11" rx="1.5" />
      <path d="M9 3.5v11M2.5 9h13" />
    </>
  ),
};

export function Icon({ name, size = 16 }: { name: IconName | string; size?: number }) {
  const shape = Object.hasOwn(SHAPES, name) ? SHAPES[name as IconName] : null;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 18 18"
      fill="none"
      stroke="currentColor"
      strokeWidth={name === 'trash' ? 1.4 : 1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {shape}
    </svg>
  );
}
