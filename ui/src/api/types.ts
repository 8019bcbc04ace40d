// Records the core sends to the page, in their JSON form.

export interface GitVersion {
  major: number;
  minor: number;
  patch: number;
}

export interface GitInfo {
  versionText: string;
  version: GitVersion;
  executable: string;
  minimumVersion: string;
}
