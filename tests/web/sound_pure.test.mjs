import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderClick } from '../../web/src/sound/synth.js';
import { aWeight, windowRms } from '../../web/src/sound/loudness.js';
import { CLICK_STYLES } from '../../web/src/sound/click_styles.js';
import { aWeightedByFft } from './support/loudness.mjs';

const db = (x) => 20 * Math.log10(x);
const peak = (x) => x.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

test('click lengths follow the sample rate', () => {
  for (const [style, sound, rate, length] of [
    ['classic', 'press', 48000, 2208], ['classic', 'release', 48000, 1440], ['haptic', 'press', 48000, 2016],
    ['classic', 'press', 44100, 2029], ['chime', 'release', 44100, 4851], ['unknown', 'press', 48000, 2208],
  ]) {
    assert.equal(renderClick(sound, rate, style).length, length, `${style} ${sound} at ${rate}`);
  }
});

test('the same click is synthesised the same way every time and ends in silence', () => {
  for (const style of CLICK_STYLES) {
    for (const sound of ['press', 'release']) {
      const a = renderClick(sound, 44100, style);
      assert.deepEqual(a, renderClick(sound, 44100, style));
      assert.ok(peak(a) > 0.02 && peak(a) <= 0.5, `${style} ${sound} peak ${peak(a)}`);
      if (style !== 'classic') assert.ok(a[a.length - 1] === 0, `${style} ${sound} ends at ${a[a.length - 1]}`);
    }
  }
});

test('the A-weighting cascade matches the curve at its reference points', () => {
  const sr = 48000;
  for (const [f, expected] of [[100, -19.17], [1000, 0], [4000, 1.26], [10000, -1.91]]) {
    const n = Math.round(0.5 * sr);
    const sine = Float64Array.from({ length: n }, (_, i) => Math.sin((2 * Math.PI * f * i) / sr));
    const y = aWeight(sine, sr).slice(n / 2);
    const rms = Math.sqrt(y.reduce((s, v) => s + v * v, 0) / y.length);
    assert.ok(Math.abs(db(rms * Math.SQRT2) - expected) < 0.02, `${f} Hz: ${db(rms * Math.SQRT2).toFixed(3)} dB`);
  }
});

test('every style is as loud as classic, measured through an FFT, unless held to the 0.5 peak', () => {
  for (const rate of [44100, 48000]) {
    for (const sound of ['press', 'release']) {
      const classic = windowRms(aWeightedByFft(renderClick(sound, rate, 'classic'), rate), rate);
      for (const style of CLICK_STYLES.slice(1)) {
        const x = renderClick(sound, rate, style);
        const level = windowRms(aWeightedByFft(x, rate), rate);
        if (Math.abs(peak(x) - 0.5) < 1e-6) {
          assert.ok(level <= classic * 1.12, `${style} ${sound} capped yet louder`);
        } else {
          assert.ok(Math.abs(db(level / classic)) < 1, `${style} ${sound} at ${rate}: ${db(level / classic).toFixed(2)} dB`);
        }
      }
    }
  }
});
