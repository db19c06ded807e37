import { describe, expect, it } from 'vitest';
import { openOfficialLink } from './open_link';

function openers(desktop: boolean, fails = false) {
  const calls: string[] = [];
  return {
    calls,
    o: {
      desktop,
      openUrl: async (u: string) => {
        calls.push(`shell ${u}`);
        if (fails) throw 'cannot start xdg-open';
      },
      openTab: (u: string) => void calls.push(`tab ${u}`),
    },
  };
}

describe('openOfficialLink', () => {
  it.each(['http://finnhub.io/register', 'javascript:alert(1)', ' https://finnhub.io', 'ftp://x', ''])('ignores %j', async (url) => {
    const { calls, o } = openers(true);
    expect(await openOfficialLink(url, o)).toBe('ignored');
    expect(calls).toEqual([]);
  });

  it('goes through the shell in the desktop app, a tab elsewhere; any letter case of https', async () => {
    const a = openers(true);
    expect(await openOfficialLink('HTTPS://finnhub.io/register', a.o)).toBe('opened');
    expect(a.calls).toEqual(['shell HTTPS://finnhub.io/register']);
    const b = openers(false);
    expect(await openOfficialLink('https://finnhub.io/register', b.o)).toBe('opened');
    expect(b.calls).toEqual(['tab https://finnhub.io/register']);
  });

  it('reports a failing opener', async () => {
    const { o } = openers(true, true);
    expect(await openOfficialLink('https://finnhub.io/register', o)).toBe('failed');
  });
});
