// The operation dialogs against the real program on real repositories, with a bare repository on
// disk as the remote: previews of a merge with conflicts, a rebase, a cherry-pick and a squash and
// their execution, the refused stale execution, undo and redo from the toast, the branch and
// checkpoint dialogs, fetch, pull and push with their recovery flows, the trust prompt, a run that
// takes seconds, a squash message run as soon as it is typed, and the undo toast's own timer. Each
// flow starts where a user starts it (the toolbar, the palette or a right-click menu) and is
// checked against git afterwards. Screenshots go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chooseFromMenu, chooseOption, git, openApp, runCommand, sidebarRef, tempDir } from '../support/app.js';

// A clone `work` of a bare `origin.git` whose main has one pushed commit adding a.txt, and a
// second clone `other` that stands for somebody else.
function makeRemoteRepo() {
  const parent = tempDir('tsl-repo-');
  const origin = path.join(parent, 'origin.git');
  const dir = path.join(parent, 'work');
  const other = path.join(parent, 'other');
  git(parent, 'init', '-q', '--bare', '-b', 'main', origin);
  git(parent, 'clone', '-q', origin, dir);
  write(dir, 'a.txt', 'base\n');
  git(dir, 'add', 'a.txt');
  git(dir, 'commit', '-q', '-m', 'Start');
  git(dir, 'push', '-q', '-u', 'origin', 'main');
  git(parent, 'clone', '-q', origin, other);
  return { dir, origin, other, remove: () => rmSync(parent, { recursive: true, force: true }) };
}

function write(dir, name, text) {
  writeFileSync(path.join(dir, name), text);
}

function commitFile(dir, name, text, subject) {
  write(dir, name, text);
  git(dir, 'add', name);
  git(dir, 'commit', '-q', '-m', subject);
  return rev(dir, 'HEAD');
}

const rev = (dir, what) => git(dir, 'rev-parse', what).trim();

function addHook(dir, name, script) {
  const hook = path.join(dir, '.git', 'hooks', name);
  writeFileSync(hook, `#!/bin/sh\n${script}`);
  chmodSync(hook, 0o755);
}
const subjects = (dir, range) => git(dir, 'log', '--format=%s', range).trim().split('\n');

// Opens the repository in a fresh server and page, runs the flow, and checks that the page threw
// nothing; a failing flow leaves a screenshot of the moment.
let failures = 0;
async function withApp(repo, body) {
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    await app.page.getByRole('button', { name: 'Open repository…' }).click();
    await app.page.getByRole('navigation', { name: 'Repository' }).waitFor({ timeout: 10000 });
    // The flows act on the repository's state, which the first refresh brings.
    await app.page.getByRole('contentinfo').getByText(/^Refreshed/).waitFor({ timeout: 10000 });
    await body(app, app.page);
    assert.deepEqual(app.pageErrors, []);
  } catch (error) {
    await app.screenshot(`operations-failed-${++failures}`).catch(() => {});
    throw error;
  } finally {
    await app.close();
    repo.remove();
  }
}

// Ctrl+K, the command that opens a palette mode (its dialog is labelled `mode`), and the option
// titled `title` in it.
async function fromPaletteMode(page, command, mode, title) {
  await runCommand(page, command);
  const dialog = page.getByRole('dialog', { name: mode, exact: true });
  await chooseOption(dialog, title);
  await dialog.waitFor({ state: 'detached' });
}

// A row of the History view, by its subject; the view is shown first.
async function historyRow(page, subject) {
  await page.getByRole('tab', { name: 'History' }).click();
  return page.getByRole('list', { name: 'Commits' }).getByText(subject, { exact: true });
}

async function invoke(page, command, args = {}) {
  return page.evaluate(async ([c, a]) => {
    const [repo] = await window.__TESSELLARY__.invoke('list_repositories', {});
    return window.__TESSELLARY__.invoke(c, { repositoryId: repo.id, ...a });
  }, [command, args]);
}

// Both themes of the same moment.
async function shootBoth(app, name) {
  await app.screenshot(`${name}-dark`);
  await app.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await app.screenshot(`${name}-light`);
  await app.page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
}

// Outside changes are picked up by the Refresh button rather than by waiting for the poll.
const refresh = (page) => page.getByRole('button', { name: /^Refresh/ }).click();
const notice = (page, text) => page.getByText(text, { exact: true }).waitFor({ timeout: 15000 });
const previewDialog = (page) => page.getByRole('dialog');
const closed = (locator) => locator.waitFor({ state: 'detached', timeout: 15000 });

// Waits until the preview dialog's button labelled `label` can be pressed.
async function untilEnabled(page, label) {
  await page.waitForFunction((l) => [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent === l && !b.disabled), label, { timeout: 15000 });
}

async function execute(page, label) {
  await untilEnabled(page, label);
  await previewDialog(page).getByRole('button', { name: label, exact: true }).click();
}

test('a merge preview lists the conflicted file, and executing it stops in the Changes view', async () => {
  const repo = makeRemoteRepo();
  git(repo.dir, 'switch', '-q', '-c', 'topic');
  commitFile(repo.dir, 'a.txt', 'from topic\n', 'Topic edits a');
  git(repo.dir, 'switch', '-q', 'main');
  commitFile(repo.dir, 'a.txt', 'from main\n', 'Main edits a');
  await withApp(repo, async (app, page) => {
    await fromPaletteMode(page, 'merge into main', 'Merge', 'topic');
    const dialog = previewDialog(page);
    await dialog.getByText('Git would stop with conflicts in 1 file.').waitFor({ timeout: 15000 });
    await dialog.getByRole('list', { name: 'Conflicts' }).getByText('a.txt').waitFor();
    await dialog.getByText('No fast-forward (--no-ff)').waitFor();
    await dialog.getByRole('figure', { name: 'Before' }).getByText('Main edits a').waitFor();
    await dialog.getByText(/^main moves from [0-9a-f]{8} to a new commit, once the conflicts are resolved\.$/).waitFor();
    await shootBoth(app, 'preview-merge-conflicts');

    await execute(page, 'Merge');
    await closed(dialog);
    await notice(page, 'Stopped at conflicts.');
    assert.equal(await page.getByRole('tab', { name: 'Changes' }).getAttribute('aria-selected'), 'true');
    await page.getByText(/Merge is in progress/).waitFor({ timeout: 10000 });
    assert.ok(existsSync(path.join(repo.dir, '.git', 'MERGE_HEAD')));
    assert.equal(git(repo.dir, 'status', '--porcelain').trim(), 'UU a.txt');
  });
});

test('a clean rebase runs, the undo toast undoes it and then offers Redo', async () => {
  const repo = makeRemoteRepo();
  git(repo.dir, 'switch', '-q', '-c', 'feature');
  commitFile(repo.dir, 'f.txt', 'one\n', 'Feature one');
  const oldTip = commitFile(repo.dir, 'f.txt', 'one\ntwo\n', 'Feature two');
  git(repo.dir, 'switch', '-q', 'main');
  commitFile(repo.dir, 'm.txt', 'main\n', 'Main work');
  git(repo.dir, 'switch', '-q', 'feature');
  await withApp(repo, async (app, page) => {
    await fromPaletteMode(page, 'rebase feature onto', 'Rebase', 'main');
    const dialog = previewDialog(page);
    await dialog.getByRole('figure', { name: 'After' }).getByText('Feature two').waitFor({ timeout: 15000 });
    await dialog.getByText('2 commits rewritten.').waitFor();
    await dialog.getByText(/^Saves a checkpoint of feature first, so you can undo\.$/).waitFor();
    await shootBoth(app, 'preview-rebase');
    await execute(page, 'Rebase');
    await closed(dialog);
    assert.deepEqual(subjects(repo.dir, 'main..feature'), ['Feature two', 'Feature one']);
    git(repo.dir, 'merge-base', '--is-ancestor', 'main', 'feature');
    const rebased = rev(repo.dir, 'feature');

    const toast = page.getByRole('status', { name: 'Undo' });
    await toast.waitFor({ timeout: 10000 });
    await shootBoth(app, 'undo-toast');
    await toast.getByRole('button', { name: 'Undo' }).click();
    const redo = page.getByRole('status', { name: 'Redo' });
    await redo.waitFor({ timeout: 10000 });
    assert.equal(rev(repo.dir, 'feature'), oldTip);
    assert.equal(rev(repo.dir, 'HEAD'), oldTip);
    await redo.getByRole('button', { name: 'Redo' }).click();
    // After the redo the toast offers to take it back again, as an undo.
    await page.getByRole('status', { name: 'Undo' }).waitFor({ timeout: 10000 });
    assert.equal(rev(repo.dir, 'feature'), rebased);
    assert.equal(git(repo.dir, 'status', '--porcelain').trim(), '');
  });
});

test('a cherry-pick and a squash with an edited message leave the branch as git would', async () => {
  const repo = makeRemoteRepo();
  git(repo.dir, 'switch', '-q', '-c', 'topic');
  const picked = commitFile(repo.dir, 't.txt', 'topic\n', 'Add t');
  git(repo.dir, 'switch', '-q', 'main');
  commitFile(repo.dir, 'm.txt', 'one\n', 'Main one');
  commitFile(repo.dir, 'm.txt', 'one\ntwo\n', 'Main two');
  await withApp(repo, async (app, page) => {
    await chooseFromMenu(page, await historyRow(page, 'Add t'), 'Cherry-pick onto main…');
    await execute(page, 'Cherry-pick');
    await closed(previewDialog(page));
    assert.deepEqual(subjects(repo.dir, 'main'), ['Add t', 'Main two', 'Main one', 'Start']);
    assert.equal(git(repo.dir, 'show', 'main:t.txt'), 'topic\n');
    const tree = rev(repo.dir, 'main^{tree}');

    // History reloads after the pick; the squash walks the loaded history for its message.
    await page.getByRole('contentinfo').getByText('5 commits').waitFor({ timeout: 10000 });
    await chooseFromMenu(page, await historyRow(page, 'Main one'), 'Squash from here to the tip of main…');
    const message = previewDialog(page).getByRole('textbox', { name: 'Commit message' });
    await message.waitFor({ timeout: 15000 });
    assert.equal(await message.inputValue(), 'Main one\n\n* Main two\n* Add t');
    await message.fill('Squashed main work');
    await page.waitForTimeout(900);
    await execute(page, 'Squash');
    await closed(previewDialog(page));
    assert.deepEqual(subjects(repo.dir, 'main'), ['Squashed main work', 'Start']);
    assert.equal(rev(repo.dir, 'main^{tree}'), tree);
  });
});

test('executing after an outside commit keeps the dialog open on a new preview, which then runs', async () => {
  const repo = makeRemoteRepo();
  git(repo.dir, 'switch', '-q', '-c', 'topic');
  const topic = commitFile(repo.dir, 't.txt', 'topic\n', 'Add t');
  git(repo.dir, 'switch', '-q', 'main');
  commitFile(repo.dir, 'm.txt', 'main\n', 'Main work');
  await withApp(repo, async (app, page) => {
    await fromPaletteMode(page, 'merge into main', 'Merge', 'topic');
    await page.waitForFunction(() => [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent === 'Merge' && !b.disabled), null, { timeout: 15000 });
    // Keep the page's fingerprint poll from noticing the outside commit first.
    await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' }));
    const outside = commitFile(repo.dir, 'o.txt', 'outside\n', 'Outside commit');
    await execute(page, 'Merge');
    const dialog = previewDialog(page);
    await dialog.getByText('Repository changed, so nothing ran. Preview updated.').waitFor({ timeout: 15000 });
    await page.waitForFunction(() => [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent === 'Merge' && !b.disabled), null, { timeout: 15000 });
    await page.waitForTimeout(500);
    await dialog.getByText('Repository changed, so nothing ran. Preview updated.').waitFor();
    assert.equal(rev(repo.dir, 'main'), outside);

    await execute(page, 'Merge');
    await closed(dialog);
    assert.equal(git(repo.dir, 'log', '-1', '--format=%P', 'main').trim(), `${outside} ${topic}`);
  });
});

test('branches: create, rename, switch, delete and restore from its checkpoint, check out a commit, track a remote branch', async () => {
  const repo = makeRemoteRepo();
  const start1 = rev(repo.dir, 'HEAD');
  commitFile(repo.dir, 'b.txt', 'b\n', 'Second');
  git(repo.other, 'switch', '-q', '-c', 'remote-only');
  commitFile(repo.other, 'r.txt', 'r\n', 'Remote work');
  git(repo.other, 'push', '-q', 'origin', 'remote-only');
  git(repo.dir, 'fetch', '-q');
  await withApp(repo, async (app, page) => {
    const header = page.locator('header');
    await header.getByRole('button', { name: 'main', exact: true }).click();
    await page.getByRole('menuitem', { name: 'New branch from HEAD…' }).click();
    let dialog = page.getByRole('dialog', { name: 'New branch' });
    await dialog.getByRole('textbox', { name: 'Branch name' }).fill('feature-x');
    await dialog.getByRole('button', { name: 'Create branch' }).click();
    await header.getByRole('button', { name: 'feature-x', exact: true }).waitFor({ timeout: 10000 });
    assert.equal(git(repo.dir, 'branch', '--show-current').trim(), 'feature-x');

    await chooseFromMenu(page, sidebarRef(page, 'feature-x'), 'Rename…');
    dialog = page.getByRole('dialog', { name: 'Rename feature-x' });
    const field = dialog.getByRole('textbox', { name: 'New name' });
    await dialog.getByText('Enter a different name.').waitFor();
    await field.fill('feature y');
    await page.waitForFunction(() => document.querySelector('[role=dialog] p.text-danger')?.textContent !== '', null, { timeout: 5000 });
    await field.fill('feature-y');
    await dialog.getByRole('button', { name: 'Rename' }).click();
    await header.getByRole('button', { name: 'feature-y', exact: true }).waitFor({ timeout: 10000 });
    assert.equal(git(repo.dir, 'branch', '--show-current').trim(), 'feature-y');

    await header.getByRole('button', { name: 'feature-y', exact: true }).click();
    await page.getByRole('menuitem', { name: 'main', exact: true }).click();
    await header.getByRole('button', { name: 'main', exact: true }).waitFor({ timeout: 10000 });
    assert.equal(git(repo.dir, 'branch', '--show-current').trim(), 'main');

    await chooseFromMenu(page, sidebarRef(page, 'feature-y'), 'Delete…');
    dialog = page.getByRole('dialog', { name: 'Delete feature-y?' });
    await dialog.getByText('Branches with unmerged commits are not deleted.').waitFor();
    await dialog.getByRole('button', { name: 'Delete branch' }).click();
    await closed(dialog);
    await page.waitForFunction(() => ![...document.querySelectorAll('nav[aria-label=Repository] li')].some((li) => li.textContent.startsWith('feature-y')), null, { timeout: 10000 });
    assert.equal(git(repo.dir, 'branch', '--list', 'feature-y').trim(), '');

    const checkpoints = await invoke(page, 'list_checkpoints');
    const checkpoint = checkpoints.find((c) => c.refName === 'refs/heads/feature-y');
    assert.ok(checkpoint, JSON.stringify(checkpoints));
    await fromPaletteMode(page, 'restore an earlier checkpoint', 'Restore a checkpoint', new RegExp(`\\(feature-y was at ${checkpoint.target.slice(0, 8)}\\)$`));
    dialog = page.getByRole('dialog', { name: /^Restore feature-y to [0-9a-f]{8}\?$/ });
    await dialog.getByText('The branch no longer exists.').waitFor({ timeout: 10000 });
    await dialog.getByRole('button', { name: /^Recreate feature-y at [0-9a-f]{8}/ }).click();
    await notice(page, `Restored feature-y to ${checkpoint.target.slice(0, 8)}.`);
    assert.equal(rev(repo.dir, 'refs/heads/feature-y'), checkpoint.target);

    await chooseFromMenu(page, await historyRow(page, 'Start'), 'Check out commit (detached)…');
    dialog = page.getByRole('dialog', { name: `Check out ${start1.slice(0, 8)}?` });
    await dialog.getByRole('button', { name: 'Check out' }).click();
    await header.getByText(`Detached at ${start1.slice(0, 8)}`).waitFor({ timeout: 10000 });
    assert.equal(git(repo.dir, 'branch', '--show-current').trim(), '');
    assert.equal(rev(repo.dir, 'HEAD'), start1);

    await chooseFromMenu(page, sidebarRef(page, 'origin/remote-only'), 'Check out as local branch…');
    dialog = page.getByRole('dialog', { name: 'Check out remote branch' });
    await dialog.getByText('Tracks origin/remote-only').waitFor();
    assert.equal(await dialog.getByRole('textbox', { name: 'Local branch name' }).inputValue(), 'remote-only');
    await dialog.getByRole('button', { name: 'Create and switch' }).click();
    await header.getByRole('button', { name: 'remote-only', exact: true }).waitFor({ timeout: 10000 });
    assert.equal(git(repo.dir, 'rev-parse', '--abbrev-ref', 'remote-only@{upstream}').trim(), 'origin/remote-only');
  });
});

test('fetch, pull and push from the toolbar, with the diverged, new-upstream and rejected-push flows', async () => {
  const repo = makeRemoteRepo();
  await withApp(repo, async (app, page) => {
    const toolbar = (name) => page.locator('header').getByRole('button', { name: new RegExp(`^${name}`) });
    assert.equal(await toolbar('Pull').getAttribute('title'), 'Pull from origin/main');
    await toolbar('Push').click();
    await notice(page, 'origin/main is already up to date.');

    const theirs = commitFile(repo.other, 'o.txt', 'other\n', 'Their work');
    git(repo.other, 'push', '-q', 'origin', 'main');
    await toolbar('Fetch').click();
    await notice(page, 'Fetched.');
    assert.equal(rev(repo.dir, 'origin/main'), theirs);
    await toolbar('Pull').getByText('1', { exact: true }).waitFor();
    await toolbar('Pull').click();
    await notice(page, 'Fast-forwarded to origin/main.');
    assert.equal(rev(repo.dir, 'main'), theirs);

    commitFile(repo.other, 'o.txt', 'other\nmore\n', 'Their second');
    git(repo.other, 'push', '-q', 'origin', 'main');
    commitFile(repo.dir, 'mine.txt', 'mine\n', 'My work');
    await toolbar('Fetch').click();
    await notice(page, 'Fetched.');
    await toolbar('Pull').click();
    let dialog = page.getByRole('dialog', { name: 'Branches have diverged' });
    await dialog.getByRole('button', { name: /^Rebase/ }).getByText("Rewrite main's local commits on top of the remote.").waitFor({ timeout: 10000 });
    await dialog.getByRole('button', { name: /^Merge/ }).click();
    await notice(page, 'Merged origin/main.');
    assert.equal(git(repo.dir, 'log', '-1', '--format=%P').trim().split(' ').length, 2);

    // A new branch without upstream: Push asks where to.
    git(repo.dir, 'switch', '-q', '-c', 'newb');
    commitFile(repo.dir, 'n.txt', 'n\n', 'New b work');
    await refresh(page);
    await page.locator('header').getByRole('button', { name: 'newb', exact: true }).waitFor({ timeout: 10000 });
    assert.equal(await toolbar('Push').getAttribute('title'), 'Push and set upstream');
    await toolbar('Push').click();
    dialog = page.getByRole('dialog', { name: 'Push newb' });
    assert.equal(await dialog.getByRole('combobox', { name: 'Remote' }).inputValue(), 'origin');
    await dialog.getByRole('button', { name: 'Push', exact: true }).click();
    await notice(page, 'Pushed to origin/newb and set upstream.');
    assert.equal(git(repo.dir, 'rev-parse', '--abbrev-ref', 'newb@{upstream}').trim(), 'origin/newb');
    assert.equal(git(repo.origin, 'rev-parse', 'newb').trim(), rev(repo.dir, 'newb'));

    // Somebody else pushes to newb while we add to ours: the push is rejected, and the force push
    // from our stale view of the remote (which drops nothing we know of) is refused by its lease.
    git(repo.other, 'fetch', '-q');
    git(repo.other, 'switch', '-q', 'newb');
    const theirNewb = commitFile(repo.other, 'x.txt', 'x\n', 'Their newb work');
    git(repo.other, 'push', '-q', 'origin', 'newb');
    const ours = commitFile(repo.dir, 'n.txt', 'n\nmore\n', 'More b work');
    await refresh(page);
    await toolbar('Push').getByText('1', { exact: true }).waitFor({ timeout: 10000 });
    await toolbar('Push').click();
    dialog = page.getByRole('dialog', { name: 'Your branch and the remote disagree' });
    await dialog.getByText("Push rejected: the remote has commits you don't have.").waitFor({ timeout: 15000 });
    await dialog.getByRole('button', { name: /^Force push…/ }).click();
    dialog = page.getByRole('dialog', { name: 'Force push newb to origin/newb?' });
    await dialog.getByText('This replaces origin/newb with your newb, adding 1 commit to it.').waitFor({ timeout: 10000 });
    await dialog.getByText('No commits are removed from origin/newb.').waitFor();
    await dialog.getByText('Uses --force-with-lease. Undo from Ctrl+K → Restore an earlier checkpoint.').waitFor();
    await dialog.getByRole('button', { name: 'Force push' }).click();
    await page.getByRole('alert').first().waitFor({ timeout: 15000 });
    assert.equal(git(repo.origin, 'rev-parse', 'newb').trim(), theirNewb);

    // After a fetch the branch is known to be 1 ahead and 1 behind: no push, the choice at once,
    // and the force push's plan lists the commit it drops.
    await toolbar('Fetch').click();
    await notice(page, 'Fetched.');
    await toolbar('Push').click();
    dialog = page.getByRole('dialog', { name: 'Your branch and the remote disagree' });
    await dialog.getByText('newb and origin/newb have diverged: 1 commit only here, 1 only on the remote.').waitFor({ timeout: 10000 });
    await dialog.getByRole('button', { name: /^Force push…/ }).click();
    dialog = page.getByRole('dialog', { name: 'Force push newb to origin/newb?' });
    await dialog.getByText('This commit will no longer be on origin/newb:').waitFor({ timeout: 10000 });
    await dialog.getByText(/^[0-9a-f]{8} Their newb work$/).waitFor();
    await shootBoth(app, 'force-push-confirm');
    await dialog.getByRole('button', { name: 'Force push' }).click();
    await notice(page, 'Force-pushed newb to origin/newb.');
    assert.equal(git(repo.origin, 'rev-parse', 'newb').trim(), ours);
  });
});

test('an operation in a repository with a hook asks for trust, then previews afresh and runs', async () => {
  const repo = makeRemoteRepo();
  git(repo.dir, 'switch', '-q', '-c', 'topic');
  const topic = commitFile(repo.dir, 't.txt', 'topic\n', 'Add t');
  git(repo.dir, 'switch', '-q', 'main');
  const main = commitFile(repo.dir, 'm.txt', 'main\n', 'Main work');
  addHook(repo.dir, 'post-merge', 'echo merged > "$(git rev-parse --git-dir)/hook-ran"\n');
  await withApp(repo, async (app, page) => {
    await fromPaletteMode(page, 'merge into main', 'Merge', 'topic');
    await execute(page, 'Merge');
    const prompt = page.getByRole('alertdialog', { name: 'Trust work?' });
    await prompt.getByText(/^hook: post-merge — /).waitFor({ timeout: 15000 });
    assert.equal(rev(repo.dir, 'main'), main);
    await prompt.getByRole('button', { name: 'Trust and continue' }).click();
    const dialog = previewDialog(page);
    await dialog.getByText('Repository changed; preview updated.').waitFor({ timeout: 15000 });
    await execute(page, 'Merge');
    await closed(dialog);
    assert.equal(git(repo.dir, 'log', '-1', '--format=%P', 'main').trim(), `${main} ${topic}`);
    assert.ok(existsSync(path.join(repo.dir, '.git', 'hook-ran')));
  });
});

test('a fast-forward merge whose hook takes seconds closes its dialog once main moved, the --no-ff box tried meanwhile', async () => {
  const repo = makeRemoteRepo();
  git(repo.dir, 'switch', '-q', '-c', 'topic');
  const topic = commitFile(repo.dir, 't.txt', 'topic\n', 'Add t');
  git(repo.dir, 'switch', '-q', 'main');
  addHook(repo.dir, 'post-merge', 'sleep 4\n');
  await withApp(repo, async (app, page) => {
    await page.setViewportSize({ width: 960, height: 600 });
    await invoke(page, 'set_repository_trust', { trusted: true });
    await fromPaletteMode(page, 'merge into main', 'Merge', 'topic');
    const dialog = previewDialog(page);
    await execute(page, 'Merge');
    await dialog.getByRole('button', { name: 'Running…' }).waitFor({ timeout: 5000 });
    // Forced past the disabled state: a click there must not ask for another preview.
    await dialog.getByRole('checkbox', { name: 'No fast-forward (--no-ff)' }).click({ force: true });
    await shootBoth(app, 'preview-running');
    await closed(dialog);
    assert.equal(rev(repo.dir, 'main'), topic);
    assert.equal(git(repo.dir, 'log', '-1', '--format=%P', 'main').trim(), rev(repo.dir, 'topic~1'));
  });
});

test('a squash message typed and run at once is the message of the new commit', async () => {
  const repo = makeRemoteRepo();
  commitFile(repo.dir, 'm.txt', 'one\n', 'Main one');
  commitFile(repo.dir, 'm.txt', 'one\ntwo\n', 'Main two');
  await withApp(repo, async (app, page) => {
    await chooseFromMenu(page, await historyRow(page, 'Main one'), 'Squash from here to the tip of main…');
    const message = previewDialog(page).getByRole('textbox', { name: 'Commit message' });
    await message.waitFor({ timeout: 15000 });
    await untilEnabled(page, 'Squash');
    // Typed, then run at once: well within the pause after which an edit is previewed by itself.
    await message.fill('Main work in one\n\nTyped just before running.');
    await execute(page, 'Squash');
    await closed(previewDialog(page));
    assert.equal(git(repo.dir, 'log', '-1', '--format=%B', 'main').trim(), 'Main work in one\n\nTyped just before running.');
    assert.deepEqual(subjects(repo.dir, 'main'), ['Main work in one', 'Start']);
  });
});

test('a commit made through "Trust and continue" leaves the message box empty', async () => {
  const repo = makeRemoteRepo();
  addHook(repo.dir, 'pre-commit', 'exit 0\n');
  write(repo.dir, 'a.txt', 'changed\n');
  await withApp(repo, async (app, page) => {
    await page.getByRole('tab', { name: 'Changes' }).click();
    const message = page.getByRole('textbox', { name: 'Commit message' });
    await message.fill('Change a');
    await page.getByRole('button', { name: 'Commit to main' }).click();
    await page.getByRole('alertdialog', { name: 'Trust work?' }).getByRole('button', { name: 'Trust and continue' }).click();
    await page.getByText('No changes', { exact: true }).waitFor({ timeout: 15000 });
    assert.deepEqual(subjects(repo.dir, 'main'), ['Change a', 'Start']);
    assert.equal(await message.inputValue(), '');
  });
});

test('the undo toast goes by itself again after one was dismissed under the pointer, and clears the commit form', async () => {
  const repo = makeRemoteRepo();
  git(repo.dir, 'branch', 'old-idea');
  await withApp(repo, async (app, page) => {
    await page.setViewportSize({ width: 960, height: 600 });
    await chooseFromMenu(page, sidebarRef(page, 'old-idea'), 'Delete…');
    await page.getByRole('dialog', { name: 'Delete old-idea?' }).getByRole('button', { name: 'Delete branch' }).click();
    const toast = page.getByRole('status', { name: 'Undo' });
    await toast.waitFor({ timeout: 10000 });
    await toast.hover();
    await toast.getByRole('button', { name: 'Dismiss' }).click();
    await closed(toast);

    // The second offer: an amend of the last commit, message only, from the Changes view.
    await page.getByRole('tab', { name: 'Changes' }).click();
    await page.getByRole('checkbox', { name: 'Amend last commit' }).check();
    const message = page.getByRole('textbox', { name: 'Commit message' });
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Commit message"]').value === 'Start', null, { timeout: 10000 });
    await message.fill('Start the project');
    await page.getByRole('button', { name: 'Amend', exact: true }).click();
    await toast.waitFor({ timeout: 10000 });
    const shownAt = Date.now();
    const box = await toast.boundingBox();
    const form = await page.getByRole('form', { name: 'Commit' }).boundingBox();
    assert.ok(box.y + box.height <= form.y, `toast ${JSON.stringify(box)} over the commit form ${JSON.stringify(form)}`);
    await shootBoth(app, 'undo-toast-changes');
    await toast.waitFor({ state: 'detached', timeout: 20000 });
    assert.ok(Date.now() - shownAt > 9000, 'the toast went before its time');
    assert.deepEqual(subjects(repo.dir, 'main'), ['Start the project']);
  });
});
