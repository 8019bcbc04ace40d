// The window frame against the real program: welcome screen, opening through the folder picker,
// header, sidebar and status bar on a real repository, outside changes picked up by the poll,
// a vanished folder, the startup notice after a damaged database, and preferences kept across
// reloads. Screenshots of the main screens in both themes go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { git, makeRichRepo, makeRepo, openApp, tempDir } from '../support/app.js';

const sidebar = (page) => page.getByRole('navigation', { name: 'Repository' });

async function openThroughPicker(page) {
  await page.getByRole('button', { name: 'Open repository…' }).click();
  await sidebar(page).waitFor({ timeout: 10000 });
}

test('opens a repository through the folder picker and shows header, sidebar and status bar', async () => {
  const repo = makeRichRepo('demo');
  for (const colorScheme of ['dark', 'light']) {
    const app = await openApp({ dialogFolders: [repo.dir], colorScheme });
    try {
      const { page } = app;
      await page.getByText(/^Using git \d/).waitFor({ timeout: 10000 });
      await app.screenshot(`welcome-${colorScheme}`);
      await openThroughPicker(page);

      const nav = sidebar(page);
      for (const text of ['Local branches', 'Remote branches', 'Tags', 'Stashes', 'Worktrees']) {
        await nav.getByText(text, { exact: true }).waitFor();
      }
      await nav.getByText('topic', { exact: true }).waitFor();
      await nav.getByText('origin/main', { exact: true }).waitFor();
      await nav.getByText('v1.0', { exact: true }).waitFor();
      await nav.getByText('half-done notes').waitFor();
      await nav.getByText('side-tree', { exact: true }).waitFor();
      await nav.getByRole('button', { name: /Working changes/ }).getByText('1', { exact: true }).waitFor();

      const header = page.locator('header').first();
      await header.getByRole('button', { name: /demo/ }).waitFor();
      await header.getByRole('button', { name: /main/ }).waitFor();
      await header.getByRole('tab', { name: 'Graph' }).waitFor();
      const footer = page.locator('footer');
      await footer.getByText(/^git \d/).waitFor();
      await footer.getByText('origin/main ↑1 ↓0').waitFor();
      assert.equal(await page.title(), 'Tessellary');
      assert.deepEqual(app.pageErrors, []);
      await app.screenshot(`repository-${colorScheme}`);
    } finally {
      await app.close();
    }
  }
  repo.remove();
});

test('changes made outside the program appear through the fingerprint poll', async () => {
  const repo = makeRepo('outside');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    const nav = sidebar(page);
    const changes = nav.getByRole('button', { name: /Working changes/ });
    // The poll only records the first fingerprint it sees; let one poll answer first.
    await page.waitForResponse((r) => r.url().includes('/ipc/get_repository_fingerprint'), { timeout: 6000 });
    await changes.getByText('0', { exact: true }).waitFor();

    // The fingerprint covers the git directory, so a new file shows once it is in the index
    // (an untracked file alone waits for the next focus or refresh).
    writeFileSync(path.join(repo.dir, 'new-file.txt'), 'hello\n');
    git(repo.dir, 'add', 'new-file.txt');
    await changes.getByText('1', { exact: true }).waitFor({ timeout: 6000 });

    git(repo.dir, 'commit', '-q', '-m', 'Made outside');
    git(repo.dir, 'branch', 'made-outside');
    await nav.getByText('made-outside', { exact: true }).waitFor({ timeout: 6000 });
    await changes.getByText('0', { exact: true }).waitFor({ timeout: 6000 });
  } finally {
    await app.close();
    repo.remove();
  }
});

test('lists a repository whose folder was deleted as not found', async () => {
  const repo = makeRepo('vanishing');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openThroughPicker(page);
    await page.getByRole('button', { name: /vanishing/ }).first().click();
    await page.getByRole('menuitem', { name: 'Close repository' }).click();
    const entry = page.getByRole('button', { name: /vanishing/ }).first();
    await entry.getByText(/ · opened /).waitFor();

    repo.remove();
    await page.reload();
    await page.getByText(/ · folder not found$/).waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole('button', { name: /vanishing/ }).first().isDisabled(), true);
    assert.equal(await sidebar(page).count(), 0);
  } finally {
    await app.close();
  }
});

test('shows the startup notice once after a damaged database', async () => {
  const dataHome = tempDir('tsl-data-');
  mkdirSync(path.join(dataHome, 'dev.tessellary.app'), { recursive: true });
  writeFileSync(path.join(dataHome, 'dev.tessellary.app', 'app.sqlite3'), 'this is not a database, '.repeat(200));
  const app = await openApp({ dataHome });
  try {
    const { page } = app;
    const banner = page.getByRole('alert').filter({ hasText: 'could not read its saved settings' });
    await banner.waitFor({ timeout: 10000 });
    await app.screenshot('startup-notice');
    await banner.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await banner.count(), 0);
    await page.reload();
    await page.getByText(/^Using git \d/).waitFor({ timeout: 10000 });
    assert.equal(await page.getByText('could not read its saved settings').count(), 0);
  } finally {
    await app.close();
    rmSync(dataHome, { recursive: true, force: true });
  }
});

test('keeps the theme, the panel sizes and the open repository across reloads', async () => {
  const repo = makeRepo('prefs');
  const app = await openApp({ dialogFolders: [repo.dir], colorScheme: 'dark' });
  try {
    const { page } = app;
    await openThroughPicker(page);
    const root = page.locator('html');
    assert.equal(await root.getAttribute('data-theme'), 'dark');
    await page.getByRole('button', { name: 'Switch to light theme' }).click();
    assert.equal(await root.getAttribute('data-theme'), 'light');

    const resizer = page.getByRole('separator', { name: 'Resize sidebar' });
    await resizer.focus();
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await resizer.getAttribute('aria-valuenow'), String(232 + 48 + 16));
    const inspector = page.getByRole('separator', { name: 'Resize inspector' });
    await inspector.focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await inspector.getAttribute('aria-valuenow'), String(340 - 16));
    await page.waitForTimeout(400);

    await page.reload();
    await sidebar(page).waitFor({ timeout: 10000 });
    assert.equal(await root.getAttribute('data-theme'), 'light');
    assert.equal(await page.getByRole('separator', { name: 'Resize sidebar' }).getAttribute('aria-valuenow'), '296');
    assert.equal(await page.getByRole('separator', { name: 'Resize inspector' }).getAttribute('aria-valuenow'), '324');
    const width = await sidebar(page).evaluate((el) => el.parentElement.getBoundingClientRect().width);
    assert.equal(Math.round(width), 296);
  } finally {
    await app.close();
    repo.remove();
  }
});
