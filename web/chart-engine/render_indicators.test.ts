import { describe, expect, it } from 'vitest';
import { colorChannels, histogramShade } from './render_indicators';

describe('indicator pass helpers', () => {
  it.each<[number, number, string]>([
    [0.5, 0.8, 'upWeak'], [0.9, 0.8, 'upStrong'], [-0.5, -0.8, 'downWeak'], [-0.9, -0.8, 'downStrong'], [0, NaN, 'upStrong'], [-1, NaN, 'downStrong'],
  ])('histogram %d after %d is %s', (v, prev, shade) => {
    expect(histogramShade(v, prev)).toBe(shade);
  });

  it.each<[string, [number, number, number] | null]>([
    ['#fff', [255, 255, 255]], ['#26a69a', [38, 166, 154]], ['rgba(239, 83, 80, 0.5)', [239, 83, 80]], ['rgb(1,2,3)', [1, 2, 3]], ['tomato', null],
  ])('reads colour channels of %s', (c, rgb) => {
    expect(colorChannels(c)).toEqual(rgb);
  });
});
