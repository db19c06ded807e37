import { afterEach, describe, expect, it } from 'vitest';
import { frameBoxKey, frameWindowKey, openFrame, pressedOutside, type Field, type Frame } from './frame_keys';

let focused = '';
const field = (name: string): Field & { name: string } => ({ name, focus: () => void (focused = name) });
const [a, b, c] = [field('a'), field('b'), field('c')];

function key(chord: string, over: { isComposing?: boolean; defaultPrevented?: boolean } = {}) {
  const e = {
    key: chord.replace('Shift+', ''),
    shiftKey: chord.startsWith('Shift+'),
    isComposing: over.isComposing ?? false,
    defaultPrevented: over.defaultPrevented ?? false,
    stopped: false,
    preventDefault: () => void (e.defaultPrevented = true),
    stopPropagation: () => void (e.stopped = true),
  };
  return e;
}

const closers: (() => void)[] = [];
/** Opens a frame over a box of `fields` whose Escape is logged under `name`. */
function open(name: string, log: string[], o: { fields?: Field[]; focusInside?: boolean; covered?: boolean; takesEscape?: boolean } = {}) {
  const frame: Frame = {
    box: () => ({ fields: () => o.fields ?? [a, b, c], holdsFocus: () => o.focusInside ?? false }),
    escape: () => {
      log.push(name);
      return o.takesEscape ?? true;
    },
    covered: () => o.covered ?? false,
  };
  const close = openFrame(frame);
  closers.push(close);
  return { frame, close };
}

afterEach(() => {
  closers.splice(0).forEach((close) => close());
  focused = '';
});

describe('Escape', () => {
  it('reaches only the frame opened last, then the one under it once that closes', () => {
    const log: string[] = [];
    const under = open('under', log);
    const over = open('over', log);
    for (const f of [under.frame, over.frame]) frameWindowKey(f, key('Escape'));
    expect(log).toEqual(['over']);
    over.close();
    const e = key('Escape');
    for (const f of [under.frame, over.frame]) frameWindowKey(f, e);
    expect(log).toEqual(['over', 'under']);
    expect([e.defaultPrevented, e.stopped]).toEqual([true, true]);
  });

  it('is left alone while composing, once taken, or when the frame declines it', () => {
    const log: string[] = [];
    const quiet = open('quiet', log, { takesEscape: false });
    const declined = key('Escape');
    frameWindowKey(quiet.frame, declined);
    expect([declined.defaultPrevented, declined.stopped]).toEqual([false, false]);
    quiet.close();
    const plain = open('plain', log);
    frameWindowKey(plain.frame, key('Escape', { isComposing: true }));
    frameWindowKey(plain.frame, key('Escape', { defaultPrevented: true }));
    expect(log).toEqual(['quiet']);
  });
});

describe('Tab', () => {
  it('brings the focus in from behind the newest frame, unless a page of its own covers it', () => {
    for (const [chord, covered, want] of [
      ['Tab', false, 'a'],
      ['Shift+Tab', false, 'c'],
      ['Tab', true, ''],
    ] as const) {
      const { frame, close } = open('f', [], { covered });
      const e = key(chord);
      frameWindowKey(frame, e);
      close();
      expect(focused, chord).toBe(want);
      expect(e.stopped, chord).toBe(want !== '');
      focused = '';
    }
  });

  it('leaves the steps inside the box, and frames under the newest, to the box', () => {
    const under = open('under', []);
    const over = open('over', [], { focusInside: true });
    frameWindowKey(under.frame, key('Tab'));
    frameWindowKey(over.frame, key('Tab'));
    expect(focused).toBe('');
  });

  it('steps round the box at either end and stops the key there', () => {
    const box = { fields: () => [a, b, c], holdsFocus: () => true };
    for (const [active, chord, want] of [
      [a, 'Tab', 'b'],
      [c, 'Tab', 'a'],
      [a, 'Shift+Tab', 'c'],
      [b, 'Shift+Tab', 'a'],
      // The box itself, or a field Tab does not reach (hidden), holds the focus.
      [null, 'Tab', 'a'],
      [null, 'Shift+Tab', 'c'],
    ] as const) {
      const e = key(chord);
      frameBoxKey(box, e, active);
      expect(focused, `${active?.name} ${chord}`).toBe(want);
      expect([e.defaultPrevented, e.stopped]).toEqual([true, true]);
    }
  });

  it('lets a Tab through that a field took, or that has nowhere to go', () => {
    const taken = key('Tab', { defaultPrevented: true });
    frameBoxKey({ fields: () => [a, b], holdsFocus: () => true }, taken, a);
    const empty = key('Tab');
    frameBoxKey({ fields: () => [], holdsFocus: () => true }, empty, null);
    expect(focused).toBe('');
    expect([taken.stopped, empty.defaultPrevented, empty.stopped]).toEqual([false, false, false]);
  });
});

describe('a press outside', () => {
  it('is one on neither the box nor the trigger it hangs from', () => {
    const area = (...inside: string[]) => ({ contains: (n: unknown) => inside.includes(n as string) });
    const box = area('box', 'item');
    const trigger = area('pill');
    for (const [target, anchor, want] of [
      ['item', trigger, false],
      ['pill', trigger, false],
      ['chart', trigger, true],
      ['pill', null, true],
      [null, trigger, true],
    ] as const) {
      expect(pressedOutside(target, [box, anchor]), `${target}`).toBe(want);
    }
  });
});
