// Relative times: `timeAgo` for date-time texts the Library writes, `stampAgo` for the token store's
// local "%Y-%m-%d %H:%M" stamps.

export function timeAgo(text, now = Date.now()) {
  if (text === null || text === undefined || text === '') return '';
  const t = Date.parse(text);
  if (Number.isNaN(t)) return String(text);
  if (t > now) return new Date(t).toLocaleString();
  const s = (now - t) / 1000;
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.round(s / 60)}m ago`;
  if (s < 86400) return `${Math.round(s / 3600)}h ago`;
  return `${Math.round(s / 86400)}d ago`;
}

const STAMP = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/;

export function parseStamp(text) {
  const m = typeof text === 'string' ? STAMP.exec(text.trim()) : null;
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  // Rejects 2026-02-31 and the like, which Date would roll over.
  if (date.getMonth() !== mo - 1 || date.getDate() !== d || h > 23 || mi > 59) return null;
  return date.getTime();
}

export function formatStamp(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function stampAgo(text, now = Date.now()) {
  if (text === null || text === undefined || String(text).trim() === '') return 'never';
  const t = parseStamp(text);
  if (t === null) return String(text);
  const minutes = Math.floor((now - t) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  return days === 1 ? '1 day ago' : `${days} days ago`;
}
