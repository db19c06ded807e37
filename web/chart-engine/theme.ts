// Render layers and the chart palette. Fonts are the DejaVu families installed from
// Debian by setup, named first so text measures the same on every machine; the platform
// families follow for desktops that have them.

export const RenderLayer = {
  NONE: 0,
  GRID: 1,
  DATA: 2,
  DRAWINGS: 4,
  OVERLAY: 8,
  ALL: 15,
  /** The newest bar changed in place: the frame repaints only around it when the scales
   *  and everything else it shows stayed as they were. */
  LIVE_BAR: 16,
} as const;
export type RenderLayerFlags = number;

export interface ChartTheme {
  background: string;
  panelBackground: string;
  gridColor: string;
  borderColor: string;
  paneSeparatorHighlight: string;
  textPrimary: string;
  textMuted: string;
  textHighlight: string;
  upColor: string;
  downColor: string;
  upVolumeColor: string;
  downVolumeColor: string;
  histUpStrong: string;
  histUpWeak: string;
  histDownStrong: string;
  histDownWeak: string;
  crosshairColor: string;
  crosshairLabelBg: string;
  crosshairLabelText: string;
  lastPriceUpBg: string;
  lastPriceDownBg: string;
  magnetColor: string;
  preSessionBg: string;
  postSessionBg: string;
  watermarkColor: string;
  hudBg: string;
  hudBorder: string;
  /** The strip of a local bridge's studies on their own scale, under the prices. */
  studyStripBg: string;
  studyStripBorder: string;
  fontFamily: string;
  monoFontFamily: string;
}

export const FONT_FAMILY = '"DejaVu Sans", -apple-system, BlinkMacSystemFont, "SF Pro Text", "Inter", sans-serif';
export const MONO_FONT_FAMILY = '"DejaVu Sans Mono", "SF Mono", "JetBrains Mono", ui-monospace, Menlo, monospace';

export const darkChartTheme: Readonly<ChartTheme> = {
  background: '#0b0e14',
  panelBackground: '#0f131c',
  gridColor: 'rgba(42, 52, 71, 0.42)',
  borderColor: '#1f2937',
  paneSeparatorHighlight: 'rgba(255, 140, 0, 0.72)',
  textPrimary: '#d1d5db',
  textMuted: '#78849e',
  textHighlight: '#f3f4f6',
  upColor: '#26a69a',
  downColor: '#ef5350',
  upVolumeColor: 'rgba(38, 166, 154, 0.34)',
  downVolumeColor: 'rgba(239, 83, 80, 0.34)',
  histUpStrong: 'rgba(38, 166, 154, 0.85)',
  histUpWeak: 'rgba(38, 166, 154, 0.38)',
  histDownStrong: 'rgba(239, 83, 80, 0.85)',
  histDownWeak: 'rgba(239, 83, 80, 0.38)',
  crosshairColor: 'rgba(148, 163, 184, 0.55)',
  crosshairLabelBg: '#2b3446',
  crosshairLabelText: '#f8fafc',
  lastPriceUpBg: '#1f8a7f',
  lastPriceDownBg: '#d64545',
  magnetColor: '#ff8c00',
  preSessionBg: 'rgba(59, 130, 246, 0.065)',
  postSessionBg: 'rgba(245, 158, 11, 0.06)',
  watermarkColor: 'rgba(148, 163, 184, 0.045)',
  hudBg: 'rgba(11, 14, 20, 0.86)',
  hudBorder: 'rgba(255, 140, 0, 0.38)',
  studyStripBg: 'rgba(15, 23, 42, 0.45)',
  studyStripBorder: 'rgba(148, 163, 184, 0.25)',
  fontFamily: FONT_FAMILY,
  monoFontFamily: MONO_FONT_FAMILY,
};

export const lightChartTheme: Readonly<ChartTheme> = {
  background: '#ffffff',
  panelBackground: '#f8fafc',
  gridColor: 'rgba(15, 23, 42, 0.065)',
  borderColor: '#dce2ec',
  paneSeparatorHighlight: 'rgba(234, 122, 0, 0.78)',
  textPrimary: '#1e293b',
  textMuted: '#64748b',
  textHighlight: '#0f172a',
  upColor: '#089981',
  downColor: '#f23645',
  upVolumeColor: 'rgba(8, 153, 129, 0.28)',
  downVolumeColor: 'rgba(242, 54, 69, 0.28)',
  histUpStrong: 'rgba(8, 153, 129, 0.85)',
  histUpWeak: 'rgba(8, 153, 129, 0.36)',
  histDownStrong: 'rgba(242, 54, 69, 0.85)',
  histDownWeak: 'rgba(242, 54, 69, 0.36)',
  crosshairColor: 'rgba(71, 85, 105, 0.52)',
  crosshairLabelBg: '#1e293b',
  crosshairLabelText: '#ffffff',
  lastPriceUpBg: '#089981',
  lastPriceDownBg: '#f23645',
  magnetColor: '#ea7a00',
  preSessionBg: 'rgba(59, 130, 246, 0.055)',
  postSessionBg: 'rgba(245, 158, 11, 0.055)',
  watermarkColor: 'rgba(15, 23, 42, 0.05)',
  hudBg: 'rgba(255, 255, 255, 0.92)',
  hudBorder: 'rgba(234, 122, 0, 0.45)',
  studyStripBg: 'rgba(241, 245, 249, 0.72)',
  studyStripBorder: 'rgba(100, 116, 139, 0.28)',
  fontFamily: FONT_FAMILY,
  monoFontFamily: MONO_FONT_FAMILY,
};

/** A partial theme laid over the dark palette key by key. */
export function resolveTheme(partial?: Partial<ChartTheme> | null): ChartTheme {
  const out: ChartTheme = { ...darkChartTheme };
  if (partial) {
    for (const key of Object.keys(partial) as (keyof ChartTheme)[]) {
      const v = partial[key];
      if (typeof v === 'string') out[key] = v;
    }
  }
  return out;
}

/** The chart pane's palette for an application theme and price-colour preference. */
export function chartThemeFor(appTheme: 'light' | 'dark', priceColors: 'greenUp' | 'redUp'): ChartTheme {
  const t: ChartTheme = { ...(appTheme === 'light' ? lightChartTheme : darkChartTheme) };
  if (priceColors === 'redUp') {
    const swap = (a: keyof ChartTheme, b: keyof ChartTheme) => {
      const x = t[a];
      t[a] = t[b];
      t[b] = x;
    };
    swap('upColor', 'downColor');
    swap('upVolumeColor', 'downVolumeColor');
    swap('histUpStrong', 'histDownStrong');
    swap('histUpWeak', 'histDownWeak');
    swap('lastPriceUpBg', 'lastPriceDownBg');
  }
  return t;
}
