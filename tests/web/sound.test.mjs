import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BOUNDED, useBrowser, checkClean } from './support/harness.mjs';

const MODULES = "import * as sound from './sound/index.js'; window.sound = sound;";
const web = useBrowser();

test('the player renders its buffers, holds two voices and lowers reduced clicks', BOUNDED, async () => {
  const page = await web.load(MODULES);
  const out = await page.evaluate(async () => {
    const { ClickSound, renderClick } = window.sound;
    const rate = new AudioContext().sampleRate;
    const render = async (act) => {
      const ctx = new OfflineAudioContext(1, 4096, rate);
      const player = new ClickSound({ context: ctx });
      act(player);
      const rendered = await ctx.startRendering();
      return { samples: Array.from(rendered.getChannelData(0)), voices: player.played, state: player.state };
    };
    const expect = Array.from(renderClick('press', rate, 'classic'));
    const thock = Array.from(renderClick('release', rate, 'thock'));
    return {
      rate,
      expect, thock,
      one: await render((p) => p.play('press')),
      three: await render((p) => { p.play('press'); p.play('press'); p.play('press'); }),
      reduced: await render((p) => { p.reduced = true; p.play('press'); }),
      off: await render((p) => { p.enabled = false; p.play('press'); }),
      styled: await render((p) => { p.style = 'thock'; p.play('release'); }),
    };
  });
  assert.equal(out.rate, 44100);
  const close = (got, want, k, label) => {
    const worst = want.reduce((m, v, i) => Math.max(m, Math.abs(got[i] - k * v)), 0);
    assert.ok(worst < 1e-6, `${label}: off by ${worst}`);
  };
  close(out.one.samples, out.expect, 1, 'one press');
  assert.equal(out.one.voices, 1);
  close(out.three.samples, out.expect, 2, 'three presses');
  assert.equal(out.three.voices, 2);
  close(out.reduced.samples, out.expect, 0.8, 'reduced');
  close(out.styled.samples, out.thock, 1, 'thock release');
  assert.equal(out.off.voices, 0);
  assert.ok(out.off.samples.every((v) => v === 0));
  checkClean(page);
});

test('preview plays while the sound is off, its release 110 ms after the press', BOUNDED, async () => {
  const page = await web.load(MODULES, { clock: true });
  await page.evaluate(() => {
    window.player = new window.sound.ClickSound({ context: new OfflineAudioContext(1, 44100, 44100) });
    window.player.enabled = false;
    window.player.play('press');
    window.player.preview('crystal');
  });
  assert.equal(await page.evaluate(() => window.player.played), 1);
  await page.clock.runFor(109);
  assert.equal(await page.evaluate(() => window.player.played), 1);
  await page.clock.runFor(2);
  assert.equal(await page.evaluate(() => window.player.played), 2);
  checkClean(page);
});

test('a real context is suspended at start, woken by warm and suspended again after 20 s idle', BOUNDED, async () => {
  const page = await web.load(MODULES, { clock: true });
  const states = [];
  const state = async () => page.evaluate(async () => {
    await new Promise((ok) => window.queueMicrotask(ok));
    return window.player.state;
  });
  await page.evaluate(() => { window.player = new window.sound.ClickSound(); });
  await page.waitForFunction(() => window.player.state === 'suspended');
  states.push(await state());
  await page.evaluate(() => window.player.warm());
  await page.waitForFunction(() => window.player.state === 'running');
  states.push(await state());
  await page.clock.runFor(19000);
  states.push(await state());
  await page.clock.runFor(1500);
  await page.waitForFunction(() => window.player.state === 'suspended');
  states.push(await state());
  assert.deepEqual(states, ['suspended', 'running', 'running', 'suspended']);
  checkClean(page);
});

test('without Web Audio the page goes on silently with one warning', BOUNDED, async () => {
  const page = await web.load(`delete window.AudioContext; delete window.webkitAudioContext; ${MODULES}`);
  const out = await page.evaluate(() => {
    const p = new window.sound.ClickSound();
    p.warm();
    p.play('press');
    p.preview();
    return { ready: p.ready, state: p.state };
  });
  assert.deepEqual(out, { ready: false, state: 'none' });
  assert.deepEqual(page.warnings, ['click sound unavailable']);
  checkClean(page);
});
