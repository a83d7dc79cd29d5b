// How each non-classic click is made: sine partials (f Hz, amplitude a, decay 1/s, start `at` ms, a downward
// glide over glideMs) and filtered noise bursts (amplitude a, decay 1/s, low-pass lp, high-pass hp, start
// `at` ms). Attack in ms.
const p = (f, a, decay, extra = {}) => ({ f, a, decay, at: 0, glide: 0, glideMs: 20, ...extra });
const b = (a, decay, lp, extra = {}) => ({ a, decay, lp, hp: null, at: 0, ...extra });

export const RECIPES = {
  thock: {
    press: { seed: 31249, attack: 0.8, partials: [p(235, 1, 62, { glide: 0.32, glideMs: 26 }), p(610, 0.34, 170), p(1180, 0.16, 300), p(1890, 0.07, 420)], bursts: [b(1.4, 260, 0.07), b(0.22, 700, 0.35)] },
    release: { seed: 31250, attack: 0.8, partials: [p(330, 0.9, 90, { glide: 0.25, glideMs: 18 }), p(820, 0.26, 220), p(1650, 0.08, 420)], bursts: [b(0.9, 380, 0.1), b(0.18, 760, 0.4)] },
  },
  latch: {
    press: { seed: 6780, attack: 0.2, partials: [p(2380, 0.22, 140), p(3710, 0.14, 170), p(2380, 0.16, 160, { at: 19 })], bursts: [b(1.6, 520, 0.6, { hp: 0.92 }), b(1.2, 600, 0.55, { hp: 0.9, at: 19 })] },
    release: { seed: 6781, attack: 0.2, partials: [p(3100, 0.2, 170), p(4620, 0.1, 220)], bursts: [b(1.3, 650, 0.65, { hp: 0.92 })] },
  },
  crystal: {
    press: { seed: 49829, attack: 0.6, partials: [p(2637, 0.55, 34), p(3956, 0.3, 46), p(6150, 0.12, 70), p(1318, 0.12, 60)], bursts: [b(0.35, 900, 0.7, { hp: 0.9 })] },
    release: { seed: 49830, attack: 0.6, partials: [p(3520, 0.5, 48), p(5280, 0.22, 66)], bursts: [b(0.25, 1000, 0.7, { hp: 0.9 })] },
  },
  wood: {
    press: { seed: 15629, attack: 0.8, partials: [p(520, 0.9, 58, { glide: 0.04, glideMs: 20 }), p(1345, 0.35, 105), p(2310, 0.08, 200)], bursts: [b(0.9, 420, 0.22)] },
    release: { seed: 15630, attack: 0.8, partials: [p(760, 0.8, 80, { glide: 0.04, glideMs: 20 }), p(1960, 0.28, 140)], bursts: [b(0.7, 520, 0.3)] },
  },
  chime: {
    press: { seed: 50206, attack: 1.5, partials: [p(1760, 0.5, 30), p(2217, 0.32, 36), p(3520, 0.08, 60)], bursts: [b(0.4, 700, 0.45)] },
    release: { seed: 50207, attack: 1.5, partials: [p(2093, 0.5, 40), p(2637, 0.22, 50)], bursts: [b(0.3, 800, 0.5)] },
  },
  haptic: {
    press: { seed: 19057, attack: 1.2, partials: [p(150, 1, 120, { glide: 0.2, glideMs: 14 }), p(300, 0.36, 200), p(450, 0.14, 260), p(1040, 0.07, 420), p(2200, 0.04, 600)], bursts: [b(0.5, 500, 0.05), b(0.12, 900, 0.3)] },
    release: { seed: 19058, attack: 1.2, partials: [p(190, 0.9, 150, { glide: 0.15, glideMs: 10 }), p(380, 0.3, 240), p(570, 0.12, 300), p(1250, 0.06, 480)], bursts: [b(0.35, 600, 0.06), b(0.1, 950, 0.32)] },
  },
};
