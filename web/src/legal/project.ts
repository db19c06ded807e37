// Who publishes the program and where it lives: the one place these are written. The
// update check's addresses are the core's release source (orvex-terminal/orvex on
// GitHub); the front end's copies below must stay the same.

export const PROJECT = {
  publisher: 'Orvex Terminal Project',
  country: 'China',
  email: 'privacy@orvex-terminal.org',
  /** Scheme and host of the code-hosting service, no trailing "/". */
  webBase: 'https://github.com',
  /** The repository's path on that host. */
  repositoryPath: '/orvex-terminal/orvex',
} as const;

export const REPOSITORY_URL = `${PROJECT.webBase}${PROJECT.repositoryPath}`;
export const RELEASES_PAGE_URL = `${REPOSITORY_URL}/releases`;
export const LEGAL_DOCS_URL = `${REPOSITORY_URL}/tree/main/docs/legal`;
