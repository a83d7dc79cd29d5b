// The browser preview's data: demo-data.json, fetched once; a missing or garbled file gives the empty set.
export function emptyPreviewData() {
  return {
    status: { library: '(demo)', demo: true, mode: 'local', message: 'Demo mode with no sample data.', version: '0.9.5' },
    idrels: { idrels: [], default_style: 'unique', styles: ['unique'] },
    per_idrel: {},
    activity: { events: [] },
    styles: {},
    settings: {},
    connect: { profile: 'fixture', tools: [] },
    prompts: { agent: {}, url: null, chat: null },
    remote: { enabled: false, paused: false, tokens: [] },
    compress_settings: { ok: true, settings: { older_than_days: 30, budget_tokens: 4000, auto: false } },
    search: {},
  };
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Keys of the right shape replace the empty set's; anything else keeps the default.
export function previewDataFrom(parsed) {
  const data = emptyPreviewData();
  if (!isObject(parsed)) return data;
  for (const key of Object.keys(data)) if (isObject(parsed[key])) data[key] = parsed[key];
  if (!Array.isArray(data.idrels.idrels)) data.idrels = emptyPreviewData().idrels;
  if (!Array.isArray(data.activity.events)) data.activity = { events: [] };
  if (!Array.isArray(data.remote.tokens)) data.remote = { ...data.remote, tokens: [] };
  return data;
}

export async function fetchPreviewData(url = 'demo-data.json') {
  try {
    const res = await fetch(url, { cache: 'no-store' });
    if (!res.ok) return emptyPreviewData();
    return previewDataFrom(JSON.parse(await res.text()));
  } catch {
    return emptyPreviewData();
  }
}
