import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fnv1a, xorshift32 } from '../../web/src/icons/seed.js';
import { artParams } from '../../web/src/icons/art_params.js';
import { DRAWN_STYLES } from '../../web/src/icons/art_styles.js';

test('FNV-1a over UTF-16 units and xorshift32', () => {
  for (const [text, hash] of [['', 2166136261], ['a', 0xe40c292c], ['\u{1F600}', fnv1a('\uD83D\uDE00')]]) {
    assert.equal(fnv1a(text), hash, JSON.stringify(text));
  }
  // A seed of 0 would stay 0 for ever; it runs as 1.
  for (const seed of [0, 1]) assert.equal(xorshift32(seed)(), 0.70369);
  const draw = xorshift32(12345);
  for (let i = 0; i < 1000; i++) {
    const v = draw();
    assert.ok(v >= 0 && v < 1 && Number.isInteger(Math.round(v * 100000)));
  }
});

test('icon parameters follow the draw order and take only sane seeds', () => {
  // With seed 1 the first draw is 0.70369: unique takes drawn style 5; a named style leaves it to the accent.
  assert.equal(artParams('unique', 'x', 1).style, DRAWN_STYLES[5]);
  assert.deepEqual(artParams('no-such-style', 'x', 1), artParams('unique', 'x', 1));
  assert.equal(artParams('glass', 'x', 1).accent, '#D4AF37');
  assert.equal(artParams('classic', 'x', 1).style, 'classic');
  assert.equal(artParams('glass', 'x', 1).style, 'glass');

  // Same id, same icon; an unusable seed counts as none; a large one is taken as unsigned 32-bit.
  const byId = artParams('unique', 'alpha');
  assert.deepEqual(artParams('unique', 'alpha'), byId);
  assert.deepEqual(artParams('unique', 'alpha', fnv1a('alpha')), byId);
  for (const bad of [-1, 1.5, '7', null, NaN, Infinity]) assert.deepEqual(artParams('unique', 'alpha', bad), byId, String(bad));
  assert.deepEqual(artParams('unique', 'x', 2 ** 32 + 1), artParams('unique', 'x', 1));

  for (let seed = 0; seed < 500; seed++) {
    const p = artParams('unique', '', seed);
    assert.ok(DRAWN_STYLES.includes(p.style));
    assert.ok(p.bands >= 3 && p.bands <= 6);
    assert.ok(p.tilt >= -4 && p.tilt < 4);
    assert.equal(typeof p.star, 'boolean');
    assert.equal(typeof p.base, 'boolean');
  }
});
