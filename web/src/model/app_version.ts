// The application's version and the answer of its update check, as the core sends them.

export interface AppVersionInfo {
  version: string;
  os: string;
  arch: string;
  releasesUrl: string;
}

export interface ReleaseAsset {
  name: string;
  downloadUrl: string;
  size?: number | null;
}

export interface UpdateCheckResult {
  status: 'update_available' | 'up_to_date' | 'no_releases';
  currentVersion?: string | null;
  latestVersion?: string | null;
  releaseName?: string | null;
  releaseNotes?: string | null;
  publishedAt?: string | null;
  releaseUrl?: string | null;
  recommendedAsset?: ReleaseAsset | null;
  checkedAtMs?: number | null;
  os?: string | null;
  arch?: string | null;
}
