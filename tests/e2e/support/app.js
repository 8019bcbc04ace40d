// Starts the real program in its loopback HTTP mode and opens its page in Debian's chromium.
//
//   const app = await openApp({ dialogFolders: [repo] });   // server + browser + page
//   await app.page.getByText('Using git').waitFor();
//   await app.close();
//
// Each server gets its own data folder (XDG_DATA_HOME in a temporary folder), so tests never see
// each other's database. Browser console errors and CSP violations are collected on `app`.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = path.resolve(root, process.env.BUILD || 'build');
export const program = path.join(buildDir, 'tessellary');
export const screenshotDir = path.join(buildDir, 'e2e-screenshots');

const SERVING = /^Tessellary is serving on (http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]{64}))$/;

export function tempDir(prefix = 'tsl-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Runs `tessellary --serve --port 0` and resolves once it printed its one line.
export async function startServer({ dialogFolders = [], env = {}, dataHome = tempDir('tsl-data-'), timeoutMs = 15000 } = {}) {
  const args = ['--serve', '--port', '0'];
  for (const folder of dialogFolders) args.push('--dialog-folder', folder);
  const child = spawn(program, args, {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const line = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`no serving line within ${timeoutMs} ms`)), timeoutMs);
    function fail(error) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${error.message}\nstdout: ${out}\nstderr: ${stderr}`));
    }
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const end = out.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, end));
      }
    });
    child.once('error', fail);
    exited.then(({ code, signal }) => fail(new Error(`program exited (${code ?? signal})`)));
  });
  const match = SERVING.exec(line);
  if (!match) {
    child.kill('SIGKILL');
    throw new Error(`unexpected first line: ${JSON.stringify(line)}`);
  }
  const url = match[1];
  const port = Number(match[2]);
  return {
    url,
    port,
    key: match[3],
    origin: `http://127.0.0.1:${port}`,
    dataHome,
    child,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      const result = await exited;
      clearTimeout(timer);
      rmSync(dataHome, { recursive: true, force: true });
      return result;
    },
  };
}

// Debian's chromium: the first `chromium` on PATH, else /usr/bin/chromium. Never a downloaded one.
export function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir) continue;
    const candidate = path.join(dir, 'chromium');
    if (existsSync(candidate)) return candidate;
  }
  return '/usr/bin/chromium';
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true });
}

// A server, a browser and one page loaded from the server's address.
export async function openApp({ dialogFolders = [], env = {}, dataHome, colorScheme = 'dark', viewport = { width: 1360, height: 860 }, goto = true } = {}) {
  const server = await startServer({ dialogFolders, env, ...(dataHome ? { dataHome } : {}) });
  let browser;
  try {
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport, colorScheme });
    const page = await context.newPage();
    const app = { server, browser, context, page, consoleErrors: [], pageErrors: [], response: null };
    page.on('console', (message) => {
      if (message.type() === 'error') app.consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => app.pageErrors.push(String(error)));
    app.close = async () => {
      await browser.close().catch(() => {});
      await server.stop();
    };
    app.screenshot = (name) => screenshot(page, name);
    if (goto) app.response = await page.goto(server.url);
    return app;
  } catch (error) {
    await browser?.close().catch(() => {});
    await server.stop();
    throw error;
  }
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Small real repositories for the flows: `git` in a temporary folder.
export function git(cwd, ...args) {
  return execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      GIT_AUTHOR_NAME: 'Ada Tester',
      GIT_AUTHOR_EMAIL: 'ada@example.com',
      GIT_COMMITTER_NAME: 'Ada Tester',
      GIT_COMMITTER_EMAIL: 'ada@example.com',
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_CONFIG_GLOBAL: '/dev/null',
    },
  });
}

// A clone of a bare origin with a second branch, a tag, a stash, a linked worktree and an
// untracked file: everything the sidebar lists.
export function makeRichRepo(name = 'demo') {
  const parent = tempDir('tsl-repo-');
  const origin = path.join(parent, 'origin.git');
  const dir = path.join(parent, name);
  git(parent, 'init', '-q', '--bare', '-b', 'main', origin);
  git(parent, 'clone', '-q', origin, dir);
  git(dir, 'commit', '-q', '--allow-empty', '-m', 'Start the project');
  writeFileSync(path.join(dir, 'notes.txt'), 'one\n');
  git(dir, 'add', 'notes.txt');
  git(dir, 'commit', '-q', '-m', 'Add notes');
  git(dir, 'push', '-q', 'origin', 'main');
  git(dir, 'branch', 'topic');
  git(dir, 'tag', 'v1.0');
  writeFileSync(path.join(dir, 'notes.txt'), 'one\ntwo\n');
  git(dir, 'stash', 'push', '-q', '-m', 'half-done notes');
  git(dir, 'commit', '-q', '--allow-empty', '-m', 'Local work');
  git(dir, 'worktree', 'add', '-q', path.join(parent, 'side-tree'), '-b', 'side');
  writeFileSync(path.join(dir, 'draft.md'), 'draft\n');
  return { dir, parent, remove: () => rmSync(parent, { recursive: true, force: true }) };
}

export function makeRepo(name = 'demo', { commits = 2 } = {}) {
  const parent = tempDir('tsl-repo-');
  const dir = path.join(parent, name);
  mkdirSync(dir);
  git(dir, 'init', '-q', '-b', 'main');
  for (let i = 1; i <= commits; i++) {
    git(dir, 'commit', '-q', '--allow-empty', '-m', `Commit number ${i}`);
  }
  return { dir, remove: () => rmSync(parent, { recursive: true, force: true }) };
}

// Driving the page the way a user does: the command palette and the right-click menus.
//
//   await runCommand(page, 'merge into main');                  // Ctrl+K, the query, Enter
//   await chooseOption(page.getByRole('dialog', { name: 'Merge' }), 'topic');
//   await chooseFromMenu(page, sidebarRef(page, 'topic'), 'Rename…');
export const palette = (page) => page.getByRole('dialog', { name: 'Command palette' });
export const graph = (page) => page.getByRole('application', { name: /^Commit graph with/ });

/** Ctrl+K, the query typed, and Enter on the best match. */
export async function runCommand(page, query) {
  await page.keyboard.press('Control+k');
  const field = palette(page).getByRole('combobox');
  await field.waitFor();
  await field.fill(query);
  await page.keyboard.press('Enter');
  await palette(page).waitFor({ state: 'detached' });
}

/** The titles of a palette mode's options, once it lists any. */
export async function optionTitles(dialog) {
  await dialog.getByRole('option').first().waitFor();
  return dialog.getByRole('option').evaluateAll((rows) => rows.map((r) => r.querySelector('span').textContent));
}

/** Clicks the option of a palette mode whose title is `title`: all of it for a string. */
export async function chooseOption(dialog, title) {
  const whole = typeof title === 'string' ? new RegExp(`^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) : title;
  const titled = dialog.page().locator('span:first-child', { hasText: whole });
  await dialog.getByRole('option').filter({ has: titled }).click({ timeout: 15000 });
}

/** The sidebar row of a ref, by the name it shows. */
export function sidebarRef(page, shortName) {
  return page.getByRole('navigation', { name: 'Repository' }).getByRole('button').filter({ has: page.getByText(shortName, { exact: true }) });
}

/** A right click on `target`, then the menu item labelled `label`. */
export async function chooseFromMenu(page, target, label) {
  await target.click({ button: 'right' });
  await page.getByRole('menu').getByRole('menuitem', { name: label, exact: true }).click();
}
