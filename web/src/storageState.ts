export type StorageState =
  | { kind: 'preview' }
  | { kind: 'checking' }
  | { kind: 'ready' }
  | { kind: 'failed'; text: string };

export function describeStorageState(s: StorageState): string {
  switch (s.kind) {
    case 'preview':
      return 'Browser preview: the desktop app is not connected.';
    case 'checking':
      return 'Connecting to the core…';
    case 'ready':
      return 'Database ready.';
    case 'failed':
      return `Database could not be opened: ${s.text}`;
  }
}
