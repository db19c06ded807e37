import { expect, it } from 'vitest';
import { startupStorageFailure } from './storage_check';

it.each([
  { name: 'database opened', answer: async () => null, want: '' },
  { name: 'failure text', answer: async () => 'unable to open database file: /x/orvex.sqlite', want: 'unable to open database file: /x/orvex.sqlite' },
  { name: 'rejected with text', answer: async () => Promise.reject('the connection to the core closed'), want: 'the connection to the core closed' },
  { name: 'rejected with an empty text', answer: async () => Promise.reject(''), want: 'startup_storage_error failed' },
  { name: 'rejected with an error object', answer: async () => Promise.reject({ message: 'boom', code: 'X' }), want: 'boom' },
  { name: 'rejected with an Error', answer: async () => Promise.reject(new Error('gone')), want: 'gone' },
])('$name', async ({ answer, want }) => {
  const asked: string[] = [];
  const got = await startupStorageFailure(true, (cmd) => (asked.push(cmd), answer()));
  expect(got).toBe(want);
  expect(asked).toEqual(['startup_storage_error']);
});

it('outside the shell asks nothing', async () => {
  const asked: string[] = [];
  expect(await startupStorageFailure(false, async (cmd) => asked.push(cmd))).toBe('');
  expect(asked).toEqual([]);
});
