// GitHub helpers of the page: reading a remote URL as a GitHub repository, choosing the GitHub
// remote of the open repository, the pages on GitHub's web host, and the publish dialog's name
// rules. Every page is opened through the core's open_github_page.
import type { RemoteEntry } from '../api/types';

export const GITHUB_HOST = 'github.com';

export interface GitHubRemote {
  remote: string;
  owner: string;
  name: string;
}

const part = /^[A-Za-z0-9._-]+$/;
const scpLike = new RegExp(`^(?:[^@/\\s]+@)?(?:ssh\\.)?${GITHUB_HOST.replace(/\./g, '\\.')}:(?!/)(.+)$`, 'i');
const hosts = new Set([GITHUB_HOST, `www.${GITHUB_HOST}`, `ssh.${GITHUB_HOST}`]);

/** Owner and name of a GitHub repository named by a remote URL, or null. */
export function parseGitHubRemote(url: string): { owner: string; name: string } | null {
  const trimmed = url.trim();
  let path: string;
  const scp = scpLike.exec(trimmed);
  if (scp) {
    path = scp[1];
  } else {
    let parsed: URL;
    try {
      parsed = new URL(trimmed);
    } catch {
      return null;
    }
    if (!['https:', 'http:', 'ssh:', 'git:'].includes(parsed.protocol)) return null;
    if (!hosts.has(parsed.hostname.toLowerCase())) return null;
    path = parsed.pathname.replace(/^\//, '');
  }
  path = path.replace(/\/+$/, '').replace(/\.git$/i, '');
  const parts = path.split('/');
  if (parts.length !== 2 || !parts.every((p) => part.test(p))) return null;
  if (parts[1] === '.' || parts[1] === '..') return null;
  return { owner: parts[0], name: parts[1] };
}

/** The GitHub remote of the upstream's remote, else `origin`, else the first one; or null. */
export function pickGitHubRemote(remotes: RemoteEntry[], upstream: string | null | undefined): GitHubRemote | null {
  const github: GitHubRemote[] = [];
  for (const r of remotes) {
    const parsed = parseGitHubRemote(r.url);
    if (parsed) github.push({ remote: r.name, ...parsed });
  }
  let upstreamRemote: string | null = null;
  if (upstream) {
    const rest = upstream.replace(/^refs\/remotes\//, '');
    for (const r of remotes) if (rest.startsWith(`${r.name}/`) && (upstreamRemote === null || r.name.length > upstreamRemote.length)) upstreamRemote = r.name;
  }
  return github.find((g) => g.remote === upstreamRemote) ?? github.find((g) => g.remote === 'origin') ?? github[0] ?? null;
}

export function repositoryPage(r: { owner: string; name: string }): string {
  return `https://${GITHUB_HOST}/${r.owner}/${r.name}`;
}

export function commitPage(r: { owner: string; name: string }, id: string): string {
  return `${repositoryPage(r)}/commit/${id}`;
}

export function comparePage(r: { owner: string; name: string }, branch: string): string {
  return `${repositoryPage(r)}/compare/${branch.split('/').map(encodeURIComponent).join('/')}?expand=1`;
}

export function oauthAppPage(clientId: string): string {
  return `https://${GITHUB_HOST}/settings/connections/applications/${encodeURIComponent(clientId)}`;
}

/** The folder name made into a GitHub repository name. */
export function suggestedName(repositoryName: string): string {
  const name = repositoryName.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '');
  return name === '' ? 'my-repository' : name;
}

export function nameProblem(name: string): string | null {
  if (name === '') return 'Enter a name.';
  if (name.length > 100) return 'At most 100 characters.';
  if (name === '.' || name === '..') return 'That name is reserved.';
  if (!part.test(name)) return 'Use only letters, digits, dots, hyphens and underscores.';
  return null;
}
