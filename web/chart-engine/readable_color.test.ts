import { describe, expect, it } from 'vitest';
import { contrastRatio, MIN_STUDY_CONTRAST, parseColor, readableColor, REPLACED_STUDY_CONTRAST, studyColor } from './readable_color';
import { darkChartTheme, lightChartTheme } from './theme';

const hue = (color: string): number => {
  const { r, g, b } = parseColor(color)!;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  if (max === min) return NaN;
  const h = max === r ? (g - b) / (max - min) : max === g ? 2 + (b - r) / (max - min) : 4 + (r - g) / (max - min);
  return ((h * 60) + 360) % 360;
};

describe('contrast', () => {
  it.each<[string, string, number]>([
    ['#000000', '#ffffff', 21],
    ['#fff', '#fff', 1],
    ['#777777', '#ffffff', 4.48],
    ['#f8fafc', '#ffffff', 1.05],
    // Translucent colours count as they are seen over the background.
    ['rgba(0, 0, 0, 0.5)', '#ffffff', 3.98],
    ['#00000080', '#ffffff', 4.0],
  ])('%s on %s is %d:1', (color, background, want) => {
    expect(contrastRatio(color, background)).toBeCloseTo(want, 1);
  });

  it('reads no named colours', () => {
    expect(parseColor('tomato')).toBeNull();
    expect(contrastRatio('tomato', '#ffffff')).toBeNull();
  });
});

describe('the colour a study is drawn in', () => {
  it.each<[string, string, string]>([
    ['enough contrast on light', '#38bdf8', lightChartTheme.background],
    ['enough contrast on dark', '#f8fafc', darkChartTheme.background],
    ['yellow on white, dim but readable', '#facc15', '#ffffff'],
    ['a name it cannot judge', 'tomato', '#ffffff'],
    ['over a background it cannot read', '#f8fafc', 'transparent'],
  ])('is the stored colour itself: %s', (_, color, background) => {
    expect(readableColor(color, background, '#1e293b')).toBe(color);
  });

  it.each<[string, string, string]>([
    ['near white on the light pane', '#f8fafc', 'light'],
    ['pale yellow on the light pane', '#fef9c3', 'light'],
    ['a faint translucent guide on the light pane', 'rgba(148, 163, 184, 0.35)', 'light'],
    ['near black on the dark pane', '#111827', 'dark'],
    ['dark navy on the dark pane', 'rgb(15, 23, 60)', 'dark'],
  ])('is a readable shade of it where it vanishes: %s', (_, color, mode) => {
    const theme = mode === 'light' ? lightChartTheme : darkChartTheme;
    expect(contrastRatio(color, theme.background)!).toBeLessThan(MIN_STUDY_CONTRAST);
    const drawn = studyColor(theme, color);
    expect(drawn).not.toBe(color);
    expect(contrastRatio(drawn, theme.background)!).toBeGreaterThanOrEqual(REPLACED_STUDY_CONTRAST);
    // Darker than the pane on the light theme, lighter on the dark one, as its text is.
    const lum = (c: string) => contrastRatio(c, '#000000')!;
    expect(lum(drawn) < lum(theme.background)).toBe(mode === 'light');
  });

  it('keeps the hue of a coloured study while shading it', () => {
    const drawn = studyColor(lightChartTheme, '#fef08a');
    expect(Math.abs(hue(drawn) - hue('#fef08a'))).toBeLessThan(25);
  });

  it('falls back to black or white when the text colour itself would not read', () => {
    const drawn = readableColor('#f8fafc', '#ffffff', '#eeeeee');
    expect(contrastRatio(drawn, '#ffffff')!).toBeGreaterThanOrEqual(REPLACED_STUDY_CONTRAST);
  });
});
