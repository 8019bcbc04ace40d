// The keyboard's place on the page: every way of opening a menu gives it the focus and Escape
// gives it back; the shortcuts work from text fields; the focus stays on a control when the one
// that had it goes away; dialogs take the focus and their scrolling text scrolls from the keys.
// Screenshots of an open menu and of the focused graph in both themes go to build/e2e-screenshots/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { git, graph, makeRepo, makeRichRepo, openApp, palette, runCommand } from '../support/app.js';

const rev = (dir, what) => git(dir, 'rev-parse', what).trim();

async function openRepo(app, commits = 3) {
  await app.page.getByRole('button', { name: 'Open repository…' }).click();
  await app.page.getByRole('navigation', { name: 'Repository' }).waitFor({ timeout: 10000 });
  await graph(app.page).and(app.page.getByLabel(new RegExp(`with ${commits} loaded commits`))).waitFor({ timeout: 10000 });
}

const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);
const focusInside = (locator) => locator.evaluate((el) => el.contains(document.activeElement));
const focusOnBody = (page) => page.evaluate(() => document.activeElement === null || document.activeElement === document.body);

/** The menu has the focus, ArrowDown highlights one of its items, Escape closes it and the focus is back on `opener`. */
async function checkMenu(page, way, opener) {
  const menu = page.getByRole('menu');
  await menu.waitFor();
  await page.waitForFunction(() => document.querySelector('[role="menu"]')?.contains(document.activeElement), null, { timeout: 2000 }).catch(() => {});
  assert.ok(await focusInside(menu), `${way}: the menu has the focus`);
  await page.keyboard.press('ArrowDown');
  const highlighted = await menu.evaluate((el) => {
    const id = el.getAttribute('aria-activedescendant');
    const item = id ? document.getElementById(id) : null;
    return item && el.contains(item) && item.getAttribute('role') === 'menuitem' ? item.textContent : null;
  });
  assert.ok(highlighted, `${way}: ArrowDown highlights an item`);
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached', timeout: 2000 });
  assert.ok(await isFocused(opener), `${way}: Escape gives the focus back`);
}

test('a menu opened in each of six ways takes the focus, walks with the arrows and gives the focus back on Escape; so does the repository menu', async () => {
  const repo = makeRichRepo();
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openRepo(app);
    const nav = page.getByRole('navigation', { name: 'Repository' });
    const topic = nav.getByRole('button', { name: 'topic', exact: true });
    await topic.click({ button: 'right' });
    await checkMenu(page, 'right click on a sidebar branch', topic);

    await page.keyboard.press('Control+2');
    const list = page.getByRole('list', { name: 'Commits' });
    await list.getByText('Add notes', { exact: true }).click({ button: 'right' });
    await checkMenu(page, 'right click on a History row', list);

    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu').getByText(`Commit ${rev(repo.dir, 'main~2').slice(0, 8)}`).waitFor();
    await checkMenu(page, 'Shift+F10 on a focused History row', list);

    await page.keyboard.press('Control+1');
    const canvas = graph(page);
    await canvas.focus();
    await page.keyboard.press('h');
    await page.keyboard.press('Shift+F10');
    const at = await page.getByRole('menu').boundingBox();
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached', timeout: 2000 });
    await page.mouse.click(at.x, at.y, { button: 'right' });
    await checkMenu(page, 'right click on a graph node', canvas);

    const more = page.getByRole('complementary', { name: 'Inspector' }).getByRole('button', { name: 'More…' });
    await more.click();
    await checkMenu(page, "the inspector's More…", more);

    const switcher = page.locator('header').getByRole('button', { name: /^main/ });
    await switcher.click();
    await checkMenu(page, "the header's branch switcher", switcher);

    // The repository menu: the focus goes in, the arrows move it, Escape gives it back, Tab closes it.
    const repoButton = page.locator('header').getByRole('button', { name: 'demo' });
    await repoButton.click();
    const repoMenu = page.getByRole('menu');
    assert.ok(await focusInside(repoMenu), 'the repository menu has the focus');
    await page.keyboard.press('ArrowDown');
    assert.ok(await isFocused(repoMenu.getByRole('menuitem', { name: /^Open repository…/ })));
    await page.keyboard.press('Escape');
    await repoMenu.waitFor({ state: 'detached' });
    assert.ok(await isFocused(repoButton), 'Escape gives the focus back to its button');
    await repoButton.press('Enter');
    await page.keyboard.press('Tab');
    await repoMenu.waitFor({ state: 'detached', timeout: 2000 });
    assert.ok(await isFocused(switcher), 'Tab goes on to the control after the menu button');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test('Ctrl+K from the commit message opens the palette and types nothing; Ctrl+F selects the search text', async () => {
  const repo = makeRichRepo();
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openRepo(app);
    await page.keyboard.press('Control+3');
    const message = page.getByRole('textbox', { name: 'Commit message' });
    await message.click();
    await page.keyboard.type('Fix the notes');
    await page.keyboard.press('Control+k');
    await palette(page).getByRole('combobox').waitFor();
    assert.ok(await isFocused(palette(page).getByRole('combobox')));
    await page.keyboard.type('show graph');
    await page.keyboard.press('Escape');
    await palette(page).waitFor({ state: 'detached' });
    assert.equal(await message.inputValue(), 'Fix the notes');
    assert.ok(await isFocused(message), 'the message gets the focus back');

    const search = page.getByRole('textbox', { name: 'Search commits' });
    await search.click();
    await page.keyboard.type('notes');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Control+f');
    assert.deepEqual(await search.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 5]);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test('after a parent radio, "Go to parent" and "Close diff" the focus stays on a control, not on the page body', async () => {
  const repo = makeRichRepo();
  git(repo.dir, 'switch', '-q', '-c', 'feature', 'main~1');
  git(repo.dir, 'commit', '-q', '--allow-empty', '-m', 'Feature work');
  git(repo.dir, 'switch', '-q', 'main');
  git(repo.dir, 'merge', '-q', '--no-ff', '-m', 'Merge feature', 'feature');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await openRepo(app, 5);
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    await page.getByRole('navigation', { name: 'Repository' }).getByRole('button', { name: /^main/ }).click();

    // The merge commit's details load again for the other parent; its radio keeps the focus.
    const compare = inspector.getByRole('radiogroup', { name: 'Compare against parent' });
    await compare.getByRole('radio').first().focus();
    await page.keyboard.press('ArrowDown');
    const second = compare.getByRole('radio').nth(1);
    await second.and(page.locator(':checked')).waitFor();
    await page.waitForFunction(() => document.activeElement?.matches('input[type="radio"]:checked'), null, { timeout: 2000 });
    assert.ok(await isFocused(compare.getByRole('radio').nth(1)), 'the second parent radio has the focus');

    const parent = rev(repo.dir, 'main~1');
    const toParent = inspector.getByRole('button', { name: parent.slice(0, 8) });
    await toParent.focus();
    await page.keyboard.press('Enter');
    await page.getByText(new RegExp(`^Selected commit ${parent.slice(0, 8)}: Local work$`)).waitFor();
    await inspector.getByRole('heading', { name: 'Local work' }).waitFor();
    assert.equal(await focusOnBody(page), false, 'Go to parent leaves the focus on a control');
    // The next commit's parent button takes the place, so Enter walks on down the history.
    await page.waitForFunction((title) => document.activeElement?.getAttribute('title') === title, `Go to parent ${rev(repo.dir, 'main~2')}`, { timeout: 2000 });
    await page.keyboard.press('Enter');
    await inspector.getByRole('heading', { name: 'Add notes' }).waitFor();

    const file = inspector.getByRole('list', { name: 'Changed files' }).getByRole('button', { name: /notes\.txt/ });
    await file.focus();
    await page.keyboard.press('Enter');
    const close = page.getByRole('button', { name: 'Close diff' });
    await close.focus();
    await page.keyboard.press('Enter');
    await close.waitFor({ state: 'detached' });
    assert.equal(await focusOnBody(page), false, 'Close diff leaves the focus on a control');
    assert.ok(await isFocused(file), 'the file row that showed the diff has the focus again');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});

test("the About dialog's notices take the focus and scroll with PageDown", async () => {
  const app = await openApp();
  try {
    const { page } = app;
    await page.getByRole('button', { name: 'Privacy' }).click();
    const dialog = page.getByRole('dialog', { name: 'About Tessellary' });
    assert.ok(await isFocused(dialog.getByRole('button', { name: 'Close' })));
    const tab = dialog.getByRole('tab', { name: 'Third-party notices' });
    await tab.click();
    await dialog.getByText(/^zustand \d/m).waitFor({ timeout: 10000 });
    await page.keyboard.press('Tab');
    const panel = dialog.getByRole('tabpanel');
    assert.ok(await isFocused(panel), 'Tab from the tab reaches the notices');
    assert.equal(await panel.evaluate((el) => el.scrollTop), 0);
    await page.keyboard.press('PageDown');
    await page.waitForFunction(() => document.getElementById('about-panel').scrollTop > 100, null, { timeout: 2000 });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await focusOnBody(page), false, 'closing the dialog gives the focus back');
  } finally {
    await app.close();
  }
});

test('the Publish dialog has the focus inside when it opens and gives it back when it closes', async () => {
  const repo = makeRepo('lonely');
  const app = await openApp({ dialogFolders: [repo.dir] });
  try {
    const { page } = app;
    await page.getByRole('button', { name: 'Open repository…' }).click();
    const publish = page.locator('header').getByRole('button', { name: 'Publish repository' });
    await publish.click();
    const dialog = page.getByRole('dialog', { name: 'Publish repository' });
    await dialog.waitFor();
    assert.ok(await focusInside(dialog), 'the focus is inside the dialog');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await isFocused(publish), 'the toolbar button has the focus again');
  } finally {
    await app.close();
    repo.remove();
  }
});

test('an open menu with its highlighted item and the focused graph, in both themes at the smallest window', async () => {
  const repo = makeRichRepo();
  const app = await openApp({ dialogFolders: [repo.dir], viewport: { width: 960, height: 600 } });
  try {
    const { page } = app;
    await openRepo(app);
    for (const theme of ['dark', 'light']) {
      const canvas = graph(page);
      await canvas.focus();
      await page.keyboard.press('h');
      await page.keyboard.press('ArrowLeft');
      assert.ok(await canvas.evaluate((el) => el.matches(':focus-visible')), 'the graph shows its focus');
      await app.screenshot(`graph-focused-${theme}`);
      await page.keyboard.press('Shift+F10');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      // In the light theme the last item of a menu taller than the window: the menu scrolls to it.
      if (theme === 'light') await page.keyboard.press('End');
      await app.screenshot(`menu-highlighted-${theme}`);
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
      if (theme === 'dark') await runCommand(page, 'switch to light theme');
    }
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
    repo.remove();
  }
});
