// The served page under its content security policy, and its first call through the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { openApp } from '../support/app.js';

test('the page loads under the policy and shows the git version', async () => {
  const app = await openApp();
  try {
    assert.equal(app.response.status(), 200);
    const policy = app.response.headers()['content-security-policy'] ?? '';
    assert.match(policy, /default-src 'self'/);
    assert.equal(await app.page.title(), 'Tessellary');
    await app.page.getByText(/^Using git \d+\.\d+/).waitFor({ timeout: 10000 });
    assert.deepEqual(app.pageErrors, []);
    await app.screenshot('page-loaded');
  } finally {
    await app.close();
  }
});

test('an inline script and a script from the network are blocked', async () => {
  let hits = 0;
  const other = http.createServer((_, res) => {
    hits++;
    res.writeHead(200, { 'Content-Type': 'text/javascript' });
    res.end('window.__fromNetwork = true;');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const app = await openApp();
  try {
    const src = `http://127.0.0.1:${other.address().port}/evil.js`;
    const outcome = await app.page.evaluate(async (src) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const inline = document.createElement('script');
      inline.textContent = 'window.__inline = true;';
      document.body.append(inline);
      const remote = document.createElement('script');
      remote.src = src;
      const settled = new Promise((resolve) => {
        remote.onload = () => resolve('loaded');
        remote.onerror = () => resolve('error');
      });
      document.body.append(remote);
      const remoteResult = await settled;
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { inline: window.__inline === true, network: window.__fromNetwork === true, remoteResult, violations };
    }, src);
    assert.equal(outcome.inline, false, 'the inline script ran');
    assert.equal(outcome.network, false, 'the network script ran');
    assert.equal(outcome.remoteResult, 'error');
    assert.equal(outcome.violations.filter((d) => d.startsWith('script-src')).length, 2);
    assert.equal(hits, 0, 'the browser fetched the foreign script');
  } finally {
    await app.close();
    other.close();
  }
});
