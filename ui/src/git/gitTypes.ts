// The git records as the native git commands answer them.

export interface GitFileStatus {
  path: string;
  originalPath: string | null;
  indexStatus: string;
  worktreeStatus: string;
}

export interface GitStatus {
  isRepository: boolean;
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  files: GitFileStatus[];
}

export interface GitBranch {
  name: string;
  current: boolean;
}

export interface GitRepository {
  name: string;
  path: string;
  relativePath: string;
}

/** The file whose diff is shown, and which side of it. */
export interface GitSelection {
  path: string;
  staged: boolean;
}
