import { describe, expect, it } from 'vitest';
import { compressVolume } from './render_volume';

describe('volume overlay', () => {
  it('compresses volumes above the knee', () => {
    const median = 10;
    const knee = 2 * median;
    const ratio = compressVolume(10 * median, knee) / compressVolume(knee, knee);
    expect(ratio).toBeCloseTo(1.617, 2);
    expect(compressVolume(15, knee)).toBe(15);
    expect(compressVolume(50, 0)).toBe(50);
  });
});
