// The button's click player. Every buffer is synthesised at start, so a click costs one buffer start; the
// context is woken when the pointer nears the button and suspended after 20 s of silence to spare the
// audio device. Nothing here waits on resume or suspend: some engines leave those pending for seconds.
import { CLICK_STYLES, CLICK_SOUNDS, normalizeClickStyle } from './click_styles.js';
import { renderClick } from './synth.js';

const IDLE_SUSPEND_MS = 20000;
const PREVIEW_RELEASE_MS = 110;
const MAX_VOICES = 2;

function ignore(promise) {
  promise?.catch?.(() => {});
}

export class ClickSound {
  #ctx = null;
  #buffers = new Map();
  #voices = 0;
  #played = 0;
  #style = 'classic';
  #idle = null;
  enabled = true;
  reduced = false;

  // `context` (for tests) takes an existing context, an OfflineAudioContext for one.
  constructor({ context } = {}) {
    try {
      const Ctx = globalThis.AudioContext ?? globalThis.webkitAudioContext;
      const ctx = context ?? (Ctx ? new Ctx({ latencyHint: 'interactive' }) : null);
      if (!ctx) throw new Error('no audio');
      for (const style of CLICK_STYLES) {
        for (const sound of CLICK_SOUNDS) {
          const samples = renderClick(sound, ctx.sampleRate, style);
          const buffer = ctx.createBuffer(1, samples.length, ctx.sampleRate);
          buffer.copyToChannel(samples, 0);
          this.#buffers.set(`${style}:${sound}`, buffer);
        }
      }
      this.#ctx = ctx;
      this.#suspend();
    } catch {
      this.#buffers.clear();
      console.warn('click sound unavailable');
    }
  }

  get ready() { return this.#ctx !== null; }
  get state() { return this.#ctx ? this.#ctx.state : 'none'; }
  get voices() { return this.#voices; }
  get played() { return this.#played; }
  get style() { return this.#style; }
  set style(value) { this.#style = normalizeClickStyle(value); }

  warm() {
    if (!this.enabled || !this.#ctx) return;
    if (this.#ctx.state === 'suspended') this.#resume();
    this.#scheduleIdle();
  }

  play(sound) {
    if (this.enabled) this.#start(this.#style, sound);
  }

  preview(style = this.#style) {
    const chosen = normalizeClickStyle(style);
    this.#start(chosen, 'press');
    setTimeout(() => this.#start(chosen, 'release'), PREVIEW_RELEASE_MS);
  }

  #start(style, sound) {
    const ctx = this.#ctx;
    const buffer = this.#buffers.get(`${style}:${sound}`);
    if (!ctx || !buffer) return;
    if (ctx.state !== 'running') this.#resume();
    if (this.#voices >= MAX_VOICES) return;
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    const gain = ctx.createGain();
    gain.gain.value = this.reduced ? 0.8 : 1;
    source.connect(gain).connect(ctx.destination);
    this.#voices++;
    this.#played++;
    source.onended = () => {
      this.#voices--;
      source.disconnect();
      gain.disconnect();
    };
    source.start();
    this.#scheduleIdle();
  }

  // An offline context (tests) renders on request; suspending or resuming it would stall the render.
  #live() {
    return typeof this.#ctx.close === 'function';
  }

  #resume() {
    if (!this.#live()) return;
    try { ignore(this.#ctx.resume()); } catch { /* ignored: the next click asks again */ }
  }

  #suspend() {
    if (!this.#live()) return;
    try { ignore(this.#ctx.suspend()); } catch { /* ignored: an awake context only costs power */ }
  }

  #scheduleIdle() {
    clearTimeout(this.#idle);
    this.#idle = setTimeout(() => {
      if (this.#voices === 0 && this.#ctx) this.#suspend();
    }, IDLE_SUSPEND_MS);
  }
}
