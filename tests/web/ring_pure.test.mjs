import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeRingHue, normalizeRingStyle, ringPageColours, firstColourStop } from '../../web/src/ring/ring_styles.js';
import { activityRingState, RING_TARGETS, RING_STATES } from '../../web/src/ring/ring_states.js';
import { orbPoints, ORB_POINTS } from '../../web/src/ring/orb_points.js';
import { ringFps } from '../../web/src/ring/pacing.js';

test('hue and style settings are normalised', () => {
  for (const [input, hue] of [
    ['-30', 330], ['abc', null], [725, 5], [359.96, 0], [' 12.34 ', 12.3], ['', null], ['  ', null], [null, null],
    [undefined, null], [true, null], [NaN, null], [Infinity, null], [-0.04, 0], [0, 0], [359.94, 359.9], [-720, 0],
  ]) {
    assert.equal(normalizeRingHue(input), hue, JSON.stringify(input));
  }
  assert.deepEqual(['halo', 'chroma', 'HALO', undefined].map(normalizeRingStyle), ['halo', 'chroma', 'chroma', 'chroma']);
});

test('page colours and their first stop follow the hue', () => {
  const spectrum = ringPageColours(null);
  assert.deepEqual(spectrum, { solid: '#cfe3ff', glow: 'rgba(170, 205, 255, 0.85)', stops: '#ff6b6b, #ffd36b, #8fff9a, #8fd3ff, #b08fff, #ff8fd8' });
  assert.equal(firstColourStop(spectrum.stops), '#ff6b6b');
  const tinted = ringPageColours(350.5);
  assert.deepEqual(tinted, {
    solid: 'hsl(350.5 95% 66%)', glow: 'hsl(350.5 100% 70% / 0.85)',
    stops: 'hsl(350.5 90% 80%), hsl(350.5 95% 62%), hsl(8.5 95% 70%)',
  });
  assert.equal(firstColourStop(tinted.stops), 'hsl(350.5 90% 80%)');
  assert.equal(firstColourStop('rgba(1, 2, 3, 0.5)'), 'rgba(1, 2, 3, 0.5)');
});

test('activity kinds map to ring states', () => {
  for (const [kind, state] of [
    ['read', 'reading'], ['focus', 'reading'], ['write', 'writing'], ['ingest', 'writing'], ['organize', 'writing'],
    ['ping', 'ping'], ['bot_connected', 'ping'], ['error', 'error'], ['remote', 'error'], ['conflict', 'needs'],
    ['undo', null], ['toString', null], ['', null],
  ]) {
    assert.equal(activityRingState(kind), state, kind);
  }
  assert.deepEqual(Object.keys(RING_TARGETS), RING_STATES);
  assert.deepEqual(RING_TARGETS.ping, { speed: 2.6, bright: 1.6, sat: 0.6, icy: 0.35, gold: 0, flash: 1, pulse: 0, flicker: 0, multi: 0, red: 0, spin: 0.6, swirl: 0, burst: 0.6, hover: 0 });
});

test('orb points come from the seeded generator in draw order', () => {
  let r = 20261124n;
  const value = () => {
    r = (r * 1103515245n + 12345n) % 2n ** 31n;
    return Number(r) / 2147483647;
  };
  const points = orbPoints();
  assert.equal(points.length, ORB_POINTS * 4);
  const azimuth = 2 * Math.PI * value();
  const inclination = Math.acos(2 * value() - 1);
  const l = value();
  const radius = l < 0.78 ? 0.95 * value() ** 1.35 : 0.72 + 0.26 * value();
  const w = value();
  assert.deepEqual([...points.slice(0, 4)], [azimuth, inclination, radius, w].map(Math.fround));
  let streaks = 0;
  for (let i = 0; i < ORB_POINTS; i++) {
    const [az, inc, rho, wi] = points.slice(i * 4, i * 4 + 4);
    assert.ok(az >= 0 && az <= 2 * Math.PI + 1e-6 && inc >= 0 && inc <= Math.PI + 1e-6);
    assert.ok(rho >= 0 && rho <= 0.98 + 1e-6, `radius ${rho}`);
    if (wi > 1 - 0.14) streaks++;
  }
  assert.ok(Math.abs(streaks / ORB_POINTS - 0.14) < 0.03);
});

test('frame pacing by state', () => {
  for (const [args, fps] of [
    [{ state: 'idle' }, 15], [{ state: 'idle', idleMs: 60001 }, 8], [{ state: 'idle', idleMs: 60000 }, 15],
    [{ state: 'paused', idleMs: 90000 }, 5], [{ state: 'offline' }, 5], [{ state: 'needs' }, 30], [{ state: 'multi', idleMs: 90000 }, 30],
    [{ state: 'reading', transient: true }, 60], [{ state: 'paused', animating: true }, 60],
    [{ state: 'writing', transient: true, reduced: true }, 0], [{ state: 'idle', reduced: true, animating: true }, 30],
  ]) {
    assert.equal(ringFps(args), fps, JSON.stringify(args));
  }
});
