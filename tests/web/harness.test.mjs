import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BOUNDED, startServer, launch, open, checkClean, requireWebGL2, POLICY } from './support/harness.mjs';

test('the harness serves with the policy, gives WebGL2 on SwiftShader and reports policy violations', BOUNDED, async () => {
  const server = await startServer();
  const browser = await launch();
  try {
    const url = await server.page('window.answer = 42;');
    const res = await fetch(url);
    assert.equal(res.headers.get('content-security-policy'), POLICY);
    const page = await open(browser, url);
    assert.equal(await page.evaluate(() => window.answer), 42);
    assert.match(await requireWebGL2(page), /SwiftShader/);
    checkClean(page);

    const bad = await open(browser, await server.page("const s = document.createElement('script'); s.textContent = 'window.x = 1'; document.body.append(s);"));
    await bad.waitForTimeout(50);
    assert.equal(await bad.evaluate(() => window.x), undefined);
    assert.throws(() => checkClean(bad), /Content Security Policy/);
  } finally {
    await browser.close();
    await server.close();
  }
});
