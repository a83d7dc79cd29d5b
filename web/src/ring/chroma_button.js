// The floating button's renderer: a glass disc with a glowing orb and a ring, drawn with WebGL2 in two
// passes (the ring over one screen-covering triangle, then the orb's points added on top). It is on screen
// all day, so it paces itself by state and stops drawing when nothing changes.
import ringSource from './ring.glsl';
import fullscreenSource from './fullscreen.glsl';
import orbVertexSource from './orb.vert.glsl';
import orbFragmentSource from './orb.frag.glsl';
import { shaderSource } from './shader_source.js';
import { normalizeRingStyle, normalizeRingHue } from './ring_styles.js';
import { RING_STATES, RING_PARAMETERS, RING_TARGETS, TRANSIENT_MS } from './ring_states.js';
import { ORB_POINTS, orbPoints } from './orb_points.js';
import { ringFps } from './pacing.js';

const MAX_BACKING = 480;
const STREAKS = 0.14;
const POLL_MS = 40;
const RIPPLE_S = 0.6;
const COMPLETION_STATUS_KHR = 0x91b1;
const LOST_TEXT = 'chroma button: GPU context lost; waiting for it to come back';

const RING_UNIFORMS = ['size', 'rad', 'phase', 'rtime', 'still', 'tint', 'hue', 'breath', 'rippleAge', 'press',
  'bright', 'sat', 'icy', 'gold', 'flash', 'pulse', 'flicker', 'multi', 'red', 'hover'];
const ORB_UNIFORMS = ['t', 'scale', 'pointSize', 'swirl', 'burst', 'streaks', 'aspect', 'still', 'breath', 'flash',
  'bright', 'hue', 'tint', 'icy', 'gold', 'red', 'sat', 'parallax'];

const clamp1 = (v) => Math.max(-1, Math.min(1, Number(v) || 0));
const now = () => performance.now();

export class ChromaButton {
  #canvas;
  #opts;
  #gl = null;
  #lost = false;
  #destroyed = false;
  #parallel = null;
  #programs = {};
  #orb = null;
  #style;
  #pending = null;
  #hue;
  #base = 'idle';
  #transient = null;
  #cur = { ...RING_TARGETS.idle };
  #phase = 0;
  #rtime = 0;
  #otime = 0;
  #hover = 0;
  #par = { x: 0, y: 0 };
  #parTarget = { x: 0, y: 0 };
  #press = 0;
  #pressTarget = 0;
  #rippleStart = null;
  #reduced = false;
  #lightning = true;
  #dirty = true;
  #lastDraw = -Infinity;
  #lastChange = now();
  #timer = null;
  #frame = null;
  #listeners = [];

  // Options: rad (ring radius), manual (draw only through step), ring (style), hue, scale (backing-store
  // factor), onDraw (called after each frame, for tests).
  constructor(canvas, { rad = 0.6, manual = false, ring = 'chroma', hue = null, scale = 1, onDraw = null } = {}) {
    this.#canvas = canvas;
    this.#opts = { rad, manual, scale, onDraw };
    this.#style = normalizeRingStyle(ring);
    this.#hue = normalizeRingHue(hue);
    this.#gl = canvas.getContext('webgl2', { alpha: true, premultipliedAlpha: true, antialias: false, preserveDrawingBuffer: true });
    if (!this.#gl) return;
    this.#listen(canvas, 'webglcontextlost', (e) => this.#onLost(e));
    this.#listen(canvas, 'webglcontextrestored', () => this.#onRestored());
    this.#listen(document, 'visibilitychange', () => this.#wake(false));
    this.#setUp();
    this.#wake();
  }

  get styles() { return this.#style; }
  get compiling() { return this.#pending ? this.#pending.style : null; }
  get ringHue() { return this.#hue; }
  get state() { return this.#transient ? this.#transient.state : this.#base; }

  setHue(hue) {
    this.#hue = normalizeRingHue(hue);
    this.#wake();
  }

  setBase(state) {
    if (RING_STATES.includes(state)) this.#base = state;
    this.#wake();
  }

  show(state) {
    if (!RING_STATES.includes(state)) return;
    if (Object.hasOwn(TRANSIENT_MS, state)) {
      this.#transient = { state, end: now() + TRANSIENT_MS[state] };
      if (state === 'ping') this.#cur.flash = 1;
    } else {
      this.#base = state;
    }
    this.#wake();
  }

  hold(state) {
    if (RING_STATES.includes(state)) this.#transient = { state, end: Infinity };
    this.#wake();
  }

  release() {
    this.#transient = null;
    this.#wake();
  }

  setReducedMotion(on) { this.#reduced = !!on; this.#wake(); }
  setLightning(on) { this.#lightning = !!on; this.#wake(); }

  setHover(on) {
    this.#hover = on ? 1 : 0;
    if (!on) this.#parTarget = { x: 0, y: 0 };
    this.#wake();
  }

  setPointer(x, y) {
    this.#parTarget = { x: clamp1(x), y: clamp1(y) };
    this.#wake();
  }

  setPressed(on) {
    this.#pressTarget = on ? 1 : 0;
    if (!on && !this.#reduced) this.#rippleStart = this.#rtime;
    this.#wake();
  }

  // Resolves to whether `style` is in use afterwards; a failed switch keeps the old look.
  setStyles(style) {
    const want = normalizeRingStyle(style);
    const gl = this.#gl;
    if (!gl || this.#lost || gl.isContextLost()) {
      this.#style = want;
      return Promise.resolve(false);
    }
    if (want === this.#style && !this.#pending) return Promise.resolve(true);
    if (this.#programs[want]) {
      this.#cancelPending();
      this.#style = want;
      this.#wake();
      return Promise.resolve(true);
    }
    if (this.#pending && this.#pending.style === want) return new Promise((ok) => this.#pending.waiters.push(ok));
    this.#cancelPending();
    if (!this.#parallel) return Promise.resolve(this.#finishSwitch(want, this.#startProgram(want)));
    const pending = { style: want, program: this.#startProgram(want), waiters: [], timer: null };
    pending.timer = setInterval(() => {
      if (this.#pending !== pending || !pending.program) return;
      if (!gl.getProgramParameter(pending.program.program, COMPLETION_STATUS_KHR)) return;
      this.#pending = null;
      clearInterval(pending.timer);
      const ok = this.#finishSwitch(want, pending.program);
      for (const w of pending.waiters) w(ok);
    }, POLL_MS);
    this.#pending = pending;
    return new Promise((ok) => pending.waiters.push(ok));
  }

  step(dt) {
    if (!this.#gl || this.#lost || this.#destroyed) return;
    this.#expire(now());
    this.#advance(dt);
    this.#draw();
  }

  destroy() {
    this.#destroyed = true;
    this.#cancelPending();
    clearTimeout(this.#timer);
    cancelAnimationFrame(this.#frame);
    for (const [target, type, fn] of this.#listeners) target.removeEventListener(type, fn);
    this.#listeners = [];
  }

  #listen(target, type, fn) {
    target.addEventListener(type, fn);
    this.#listeners.push([target, type, fn]);
  }

  #setUp() {
    const gl = this.#gl;
    this.#parallel = gl.getExtension('KHR_parallel_shader_compile');
    const ring = this.#startProgram(this.#style);
    if (ring && this.#checkLinked(this.#style, ring)) this.#programs[this.#style] = ring;
    const orb = this.#link(shaderSource(orbVertexSource), shaderSource(orbFragmentSource), ORB_UNIFORMS);
    if (orb && this.#checkLinked('orb', orb)) {
      const vao = gl.createVertexArray();
      gl.bindVertexArray(vao);
      const buffer = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
      gl.bufferData(gl.ARRAY_BUFFER, orbPoints(), gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 4, gl.FLOAT, false, 0, 0);
      gl.bindVertexArray(null);
      this.#orb = { ...orb, vao };
    }
    this.#emptyVao = gl.createVertexArray();
  }

  #emptyVao = null;

  #startProgram(style) {
    const define = `#define RING ${style === 'halo' ? 1 : 0}\n`;
    return this.#link(fullscreenSource, shaderSource(ringSource, define), RING_UNIFORMS);
  }

  // Compiles and starts linking; with the parallel-compile extension the outcome is read later.
  #link(vertex, fragment, uniforms) {
    const gl = this.#gl;
    const program = gl.createProgram();
    const shaders = [[gl.VERTEX_SHADER, vertex], [gl.FRAGMENT_SHADER, fragment]].map(([type, text]) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      gl.attachShader(program, s);
      return s;
    });
    gl.linkProgram(program);
    return { program, shaders, uniforms };
  }

  #checkLinked(name, built) {
    const gl = this.#gl;
    if (gl.getProgramParameter(built.program, gl.LINK_STATUS)) {
      built.loc = Object.fromEntries(built.uniforms.map((u) => [u, gl.getUniformLocation(built.program, u)]));
      return true;
    }
    const logs = [...built.shaders.map((s) => gl.getShaderInfoLog(s)), gl.getProgramInfoLog(built.program)].filter(Boolean).join('\n');
    console.error(`chroma button (${name}):`, logs || 'link failed');
    gl.deleteProgram(built.program);
    return false;
  }

  #finishSwitch(style, built) {
    if (!built || !this.#checkLinked(style, built)) return false;
    this.#programs[style] = built;
    this.#style = style;
    this.#wake();
    return true;
  }

  // A cancelled switch's program is never used: it is deleted, so changing one's mind while a style
  // compiles does not pile up programs.
  #cancelPending() {
    const pending = this.#pending;
    if (!pending) return;
    this.#pending = null;
    clearInterval(pending.timer);
    this.#gl.deleteProgram(pending.program.program);
    for (const s of pending.program.shaders) this.#gl.deleteShader(s);
    for (const w of pending.waiters) w(false);
  }

  #onLost(e) {
    e.preventDefault();
    this.#lost = true;
    this.#programs = {};
    this.#orb = null;
    this.#cancelPending();
    console.warn(LOST_TEXT);
  }

  #onRestored() {
    this.#lost = false;
    this.#setUp();
    this.#wake();
  }

  #target() {
    return { ...RING_TARGETS[this.state], hover: this.#hover };
  }

  #expire(t) {
    if (this.#transient && t >= this.#transient.end) {
      this.#transient = null;
      this.#lastChange = t;
    }
  }

  #animating() {
    const target = this.#target();
    let diff = Math.abs(this.#press - this.#pressTarget);
    diff = Math.max(diff, Math.abs(this.#par.x - this.#parTarget.x), Math.abs(this.#par.y - this.#parTarget.y));
    for (const p of RING_PARAMETERS) diff = Math.max(diff, Math.abs(this.#cur[p] - target[p]));
    const rippling = this.#rippleStart !== null && this.#rtime - this.#rippleStart < RIPPLE_S;
    return diff > 0.01 || rippling;
  }

  #advance(dt) {
    const target = this.#target();
    const k = 1 - Math.exp(-5 * dt);
    for (const p of RING_PARAMETERS) {
      const f = p === 'flash' ? 1 - Math.exp(-2.2 * dt) : k;
      this.#cur[p] += (target[p] - this.#cur[p]) * f;
    }
    this.#press += (this.#pressTarget - this.#press) * (1 - Math.exp(-28 * dt));
    const kp = 1 - Math.exp(-3 * dt);
    this.#par.x += (this.#parTarget.x - this.#par.x) * kp;
    this.#par.y += (this.#parTarget.y - this.#par.y) * kp;
    if (!this.#reduced) {
      this.#rtime += dt;
      this.#phase += dt * this.#cur.speed * 1.4;
      this.#otime += dt * (0.5 + 1.2 * this.#cur.spin);
    }
  }

  #wake(changed = true) {
    this.#dirty = true;
    if (changed) this.#lastChange = now();
    if (this.#opts.manual || this.#destroyed || !this.#gl) return;
    clearTimeout(this.#timer);
    cancelAnimationFrame(this.#frame);
    this.#frame = requestAnimationFrame(this.#tick);
  }

  #tick = () => {
    this.#frame = null;
    if (this.#destroyed || this.#lost || document.hidden) return;
    const t = now();
    this.#expire(t);
    const animating = this.#animating();
    const fps = ringFps({
      state: this.state, transient: this.#transient !== null, reduced: this.#reduced, animating, idleMs: t - this.#lastChange,
    });
    if (this.#dirty || t - this.#lastDraw >= 1000 / fps - 1) {
      this.#advance(Math.min(0.1, (t - this.#lastDraw) / 1000));
      this.#draw();
      this.#lastDraw = t;
      this.#dirty = false;
    }
    if (fps === 0) return;
    if (fps === 60) {
      this.#frame = requestAnimationFrame(this.#tick);
      return;
    }
    const wait = Math.max(0, this.#lastDraw + 1000 / fps - now() - 4);
    this.#timer = setTimeout(() => { this.#frame = requestAnimationFrame(this.#tick); }, wait);
  };

  #draw() {
    const gl = this.#gl;
    const ring = this.#programs[this.#style];
    const canvas = this.#canvas;
    const s = Math.max(2, globalThis.devicePixelRatio || 1) * this.#opts.scale;
    const cap = MAX_BACKING * this.#opts.scale;
    const w = Math.max(1, Math.min(cap, Math.round(canvas.clientWidth * s)));
    const h = Math.max(1, Math.min(cap, Math.round(canvas.clientHeight * s)));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    gl.viewport(0, 0, w, h);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const c = this.#cur;
    const reduced = this.#reduced;
    const tint = this.#hue === null ? 0 : 1;
    const hue = this.#hue === null ? 0 : this.#hue / 360;
    const breath = reduced ? 0 : Math.sin((this.#rtime * 2 * Math.PI) / 5.5);
    if (ring) {
      gl.disable(gl.BLEND);
      gl.useProgram(ring.program);
      const u = ring.loc;
      gl.uniform2f(u.size, w, h);
      const values = {
        rad: this.#opts.rad, phase: this.#phase, rtime: this.#rtime, still: reduced ? 1 : 0, tint, hue, breath,
        rippleAge: this.#rippleStart === null ? -1 : this.#rtime - this.#rippleStart, press: this.#press,
        bright: c.bright, sat: c.sat, icy: c.icy, gold: c.gold, flash: c.flash, pulse: reduced ? 0 : c.pulse,
        flicker: reduced || !this.#lightning ? 0 : c.flicker, multi: c.multi, red: c.red, hover: c.hover,
      };
      for (const [k, v] of Object.entries(values)) gl.uniform1f(u[k], v);
      gl.bindVertexArray(this.#emptyVao);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    }
    const orb = this.#orb;
    if (orb) {
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE);
      gl.useProgram(orb.program);
      const u = orb.loc;
      const values = {
        t: this.#otime, scale: 0.8 * this.#opts.rad, pointSize: Math.max(1.4, h / 150),
        swirl: reduced ? 0 : c.swirl, burst: reduced ? 0 : c.burst, streaks: STREAKS, aspect: w / h,
        still: reduced ? 1 : 0, breath, flash: c.flash, bright: c.bright,
        hue, tint, icy: c.icy, gold: c.gold, red: c.red, sat: c.sat,
      };
      for (const [k, v] of Object.entries(values)) gl.uniform1f(u[k], v);
      gl.uniform2f(u.parallax, reduced ? 0 : this.#par.x, reduced ? 0 : this.#par.y);
      gl.bindVertexArray(orb.vao);
      gl.drawArrays(gl.POINTS, 0, ORB_POINTS);
      gl.bindVertexArray(null);
    }
    this.#opts.onDraw?.({ width: w, height: h, state: this.state, style: this.#style });
  }
}
