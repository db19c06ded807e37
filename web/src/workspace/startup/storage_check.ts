// Whether the core opened its database at start-up. A failed question counts as a
// failure too: the application must not start on a database it cannot reach.

export async function startupStorageFailure(
  inShell: boolean,
  ask: (cmd: string) => Promise<unknown>,
): Promise<string> {
  if (!inShell) return '';
  try {
    const answer = await ask('startup_storage_error');
    return typeof answer === 'string' ? answer : answer == null ? '' : String(answer);
  } catch (e) {
    if (typeof e === 'string') return e || 'startup_storage_error failed';
    if (e instanceof Error) return e.message || e.name;
    if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string') {
      return (e as { message: string }).message;
    }
    return String(e);
  }
}
