// Perceived loudness of a click: A-weighting as six first-order sections, then the loudest 10 ms RMS.

function highPass(sr, f) {
  const w = 2 * Math.PI * f, k = 2 * sr;
  const b0 = k / (k + w);
  return { b0, b1: -b0, a1: (w - k) / (k + w) };
}

function lowPass(sr, f) {
  const w = 2 * sr * Math.tan((Math.PI * f) / sr), k = 2 * sr;
  const b0 = w / (k + w);
  return { b0, b1: b0, a1: (w - k) / (k + w) };
}

function cascade(samples, sr) {
  const sections = [highPass(sr, 20.6), highPass(sr, 20.6), highPass(sr, 107.7), highPass(sr, 737.9), lowPass(sr, 12194), lowPass(sr, 12194)];
  let x = Float64Array.from(samples);
  for (const { b0, b1, a1 } of sections) {
    const y = new Float64Array(x.length);
    let xp = 0, yp = 0;
    for (let i = 0; i < x.length; i++) {
      y[i] = b0 * x[i] + b1 * xp - a1 * yp;
      xp = x[i];
      yp = y[i];
    }
    x = y;
  }
  return x;
}

const gains = new Map();

// The gain that gives a 1 kHz sine unit amplitude after the cascade, once per sample rate.
function unitGain(sr) {
  if (!gains.has(sr)) {
    const n = Math.round(0.1 * sr);
    const sine = new Float64Array(n);
    for (let i = 0; i < n; i++) sine[i] = Math.sin((2 * Math.PI * 1000 * i) / sr);
    const y = cascade(sine, sr);
    let sum = 0;
    const from = Math.floor(n / 2);
    for (let i = from; i < n; i++) sum += y[i] * y[i];
    gains.set(sr, 1 / Math.sqrt(2 * (sum / (n - from))));
  }
  return gains.get(sr);
}

export function aWeight(samples, sr) {
  const y = cascade(samples, sr);
  const g = unitGain(sr);
  for (let i = 0; i < y.length; i++) y[i] *= g;
  return y;
}

// The loudest RMS over any 10 ms window; a shorter sound spreads its energy over the window length.
export function windowRms(x, sr) {
  const w = Math.max(1, Math.round(0.01 * sr));
  let sum = 0, best = 0;
  for (let i = 0; i < x.length; i++) {
    sum += x[i] * x[i];
    if (i >= w) sum -= x[i - w] * x[i - w];
    if (i >= w - 1 || i === x.length - 1) best = Math.max(best, sum);
  }
  return Math.sqrt(Math.max(0, best) / w);
}

export function loudness(samples, sr) {
  return windowRms(aWeight(samples, sr), sr);
}
