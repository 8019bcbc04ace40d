// The command palette and the context menus against the real program: commands run from Ctrl+K,
// Ctrl+B switching branch, the merge and checkpoint modes, and the branch and commit menus of the
// sidebar, the graph and the History list. After each flow the repository is checked with git.
// Screenshots of the palette and of a commit menu in both themes go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { git, graph, openApp, optionTitles, palette, runCommand, tempDir } from '../support/app.js';

// A clone of a bare origin with a remote HEAD: main has "Start" (pushed) and "Main work", topic
// branches off "Start" with "Topic work", so merging topic into main makes a merge commit.
function makeBranchedRepo(name = 'branched') {
  const parent = tempDir('tsl-repo-');
  const origin = path.join(parent, 'origin.git');
  const dir = path.join(parent, name);
  git(parent, 'init', '-q', '--bare', '-b', 'main', origin);
  git(parent, 'clone', '-q', origin, dir);
  const commitFile = (file, subject) => {
    writeFileSync(path.join(dir, file), `${subject}\n`);
    git(dir, 'add', file);
    git(dir, 'commit', '-q', '-m', subject);
  };
  commitFile('a.txt', 'Start');
  git(dir, 'push', '-q', '-u', 'origin', 'main');
  git(dir, 'remote', 'set-head', 'origin', 'main');
  git(dir, 'switch', '-q', '-c', 'topic');
  commitFile('t.txt', 'Topic work');
  git(dir, 'switch', '-q', 'main');
  commitFile('b.txt', 'Main work');
  return { dir, remove: () => rmSync(parent, { recursive: true, force: true }) };
}

const rev = (dir, what) => git(dir, 'rev-parse', what).trim();
const headBranch = (dir) => git(dir, 'rev-parse', '--abbrev-ref', 'HEAD').trim();

async function openRepo(app) {
  await app.page.getByRole('button', { name: 'Open repository…' }).click();
  await app.page.getByRole('navigation', { name: 'Repository' }).waitFor({ timeout: 10000 });
  await graph(app.page).and(app.page.getByLabel(/with 3 loaded commits/)).waitFor({ timeout: 10000 });
}

test('the palette runs commands typed after Ctrl+K, also from the search field', async () => {
  const repo = makeBranchedRepo();
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openRepo(app);
    await runCommand(page, 'show changes');
    await page.getByRole('tab', { name: 'Changes', selected: true }).waitFor();
    await runCommand(page, 'show graph');
    await page.getByRole('tab', { name: 'Graph', selected: true }).waitFor();

    await page.keyboard.press('Control+k');
    await palette(page).getByRole('combobox').fill('fa');
    assert.equal((await optionTitles(palette(page)))[0], 'Fetch all remotes');
    await palette(page).getByRole('option').first().getByText('Ctrl+Shift+F').waitFor();
    await app.screenshot('palette-dark');
    await page.keyboard.press('Escape');
    await palette(page).waitFor({ state: 'detached' });
    await runCommand(page, 'light theme');
    await page.getByRole('button', { name: 'Switch to dark theme' }).waitFor();
    await page.keyboard.press('Control+Shift+P');
    await palette(page).getByRole('combobox').fill('fa');
    await palette(page).getByRole('option').first().waitFor();
    await app.screenshot('palette-light');
    await page.keyboard.press('Escape');

    // The shortcuts work from the search field too: Ctrl+K opens the palette over it.
    await page.keyboard.press('Control+f');
    assert.ok(await page.locator('[data-search-field]').evaluate((el) => el === document.activeElement));
    await page.keyboard.press('Control+k');
    await palette(page).getByRole('combobox').waitFor();
    await page.keyboard.press('Escape');
    await palette(page).waitFor({ state: 'detached' });
    await graph(page).focus();

    // "New branch from HEAD…" through its dialog to a real branch that is checked out.
    const main = rev(repo.dir, 'main');
    await runCommand(page, 'new branch from head');
    const dialog = page.getByRole('dialog', { name: 'New branch' });
    await dialog.getByLabel('Branch name').fill('feature');
    await dialog.getByRole('button', { name: 'Create branch' }).click();
    await page.getByRole('navigation', { name: 'Repository' }).getByText('feature', { exact: true }).waitFor({ timeout: 10000 });
    assert.equal(rev(repo.dir, 'feature'), main);
    assert.equal(headBranch(repo.dir), 'feature');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test('Ctrl+B switches branch, the merge mode previews and merges, the checkpoints mode restores', async () => {
  const repo = makeBranchedRepo();
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openRepo(app);
    await page.keyboard.press('Control+b');
    const switcher = page.getByRole('dialog', { name: 'Switch branch' });
    assert.deepEqual(await optionTitles(switcher), ['Switch to topic', 'Check out origin/main as a local branch…']);
    await switcher.getByRole('combobox').fill('topic');
    await page.keyboard.press('Enter');
    await page.locator('header').getByRole('button', { name: /topic/ }).waitFor({ timeout: 10000 });
    assert.equal(headBranch(repo.dir), 'topic');
    await page.keyboard.press('Control+b');
    await switcher.getByRole('combobox').fill('main');
    await page.keyboard.press('Enter');
    await page.locator('header').getByRole('button', { name: /main/ }).waitFor({ timeout: 10000 });
    assert.equal(headBranch(repo.dir), 'main');

    // Merge mode lists neither main (checked out) nor origin/HEAD (a symbolic ref).
    const before = rev(repo.dir, 'main');
    await runCommand(page, 'merge into main');
    const merge = page.getByRole('dialog', { name: 'Merge' });
    assert.deepEqual(await optionTitles(merge), ['topic', 'origin/main']);
    await merge.getByRole('option', { name: /topic/ }).click();
    const preview = page.getByRole('dialog', { name: 'Merge topic into main' });
    const execute = preview.getByRole('button', { name: 'Merge', exact: true });
    await execute.and(page.locator(':enabled')).waitFor({ timeout: 15000 });
    await execute.click();
    await preview.waitFor({ state: 'detached', timeout: 15000 });
    assert.deepEqual(git(repo.dir, 'log', '-1', '--format=%P', 'main').trim().split(' '), [before, rev(repo.dir, 'topic')]);

    // The merge left a checkpoint of main: restoring it moves main back.
    await runCommand(page, 'restore an earlier checkpoint');
    const checkpoints = page.getByRole('dialog', { name: 'Restore a checkpoint' });
    const [first] = await optionTitles(checkpoints);
    assert.match(first, new RegExp(`\\(main was at ${before.slice(0, 8)}\\)$`));
    await page.keyboard.press('Enter');
    const restore = page.getByRole('dialog', { name: `Restore main to ${before.slice(0, 8)}?` });
    await restore.getByRole('button', { name: new RegExp(`^Move main back to ${before.slice(0, 8)}`) }).click();
    await page.getByText(`Restored main to ${before.slice(0, 8)}.`).waitFor({ timeout: 15000 });
    assert.equal(rev(repo.dir, 'main'), before);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test('right-click menus of a sidebar branch, a graph commit and a History row start their flows', async () => {
  const repo = makeBranchedRepo();
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openRepo(app);
    const menu = page.getByRole('menu');
    const nav = page.getByRole('navigation', { name: 'Repository' });

    await nav.getByRole('button', { name: 'topic', exact: true }).click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Switch to branch' }).click();
    await page.locator('header').getByRole('button', { name: /topic/ }).waitFor({ timeout: 10000 });
    assert.equal(headBranch(repo.dir), 'topic');
    await nav.getByRole('button', { name: /^main/ }).click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Switch to branch' }).click();
    await page.locator('header').getByRole('button', { name: /main/ }).waitFor({ timeout: 10000 });

    // The graph: the keyboard selects HEAD's parent and Shift+F10 shows where its node is; a
    // right click there opens the same menu.
    await graph(page).focus();
    await page.keyboard.press('h');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    const start = rev(repo.dir, 'main~1');
    await page.getByText(new RegExp(`^Selected commit ${start.slice(0, 8)}: Start$`)).waitFor();
    await page.keyboard.press('Shift+F10');
    await menu.getByText(`Commit ${start.slice(0, 8)}`).waitFor();
    const at = await menu.boundingBox();
    await page.keyboard.press('Escape');
    await page.mouse.click(at.x, at.y, { button: 'right' });
    await menu.getByText(`Commit ${start.slice(0, 8)}`).waitFor();
    await app.screenshot('commit-menu-dark');
    await menu.getByRole('menuitem', { name: 'New branch here…' }).click();
    const dialog = page.getByRole('dialog', { name: 'New branch' });
    await dialog.getByLabel('Branch name').fill('from-graph');
    await dialog.getByLabel('Switch to the new branch').uncheck();
    await dialog.getByRole('button', { name: 'Create branch' }).click();
    await nav.getByText('from-graph', { exact: true }).waitFor({ timeout: 10000 });
    assert.equal(rev(repo.dir, 'from-graph'), start);
    assert.equal(headBranch(repo.dir), 'main');

    // The History list in the light theme: check out the first commit, detached.
    await page.getByRole('button', { name: 'Switch to light theme' }).click();
    await page.keyboard.press('Control+2');
    const list = page.getByRole('list', { name: 'Commits' });
    await list.getByText('Start', { exact: true }).click({ button: 'right' });
    await menu.getByText(`Commit ${start.slice(0, 8)}`).waitFor();
    await app.screenshot('commit-menu-light');
    await menu.getByRole('menuitem', { name: 'Check out commit (detached)…' }).click();
    const confirm = page.getByRole('dialog', { name: `Check out ${start.slice(0, 8)}?` });
    await confirm.getByRole('button', { name: 'Check out', exact: true }).click();
    await confirm.waitFor({ state: 'detached', timeout: 10000 });
    for (let i = 0; i < 50 && headBranch(repo.dir) !== 'HEAD'; i++) await page.waitForTimeout(100);
    assert.equal(headBranch(repo.dir), 'HEAD');
    assert.equal(rev(repo.dir, 'HEAD'), start);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});
