// Remote access as the pages show it: the status line of the relay link and how often to ask again.

const pausedText = (paused) => (paused ? ' Paused: every remote call gets "paused" until you resume.' : '');

export function remoteStatusView(enabled, paused, relay) {
  if (!enabled) return { label: 'Off', tone: 'muted', detail: 'Remote is off. Nothing reaches this PC from outside.' };
  const r = relay ?? {};
  const state = r.state ?? 'connecting';
  const p = pausedText(paused);
  switch (state) {
    case 'connected':
      return paused
        ? { label: 'Paused', tone: 'gold', detail: `Connected to the relay.${p}` }
        : { label: 'Connected', tone: 'green', detail: 'Connected. Cloud bots with a token can reach Ulvane at this address.' };
    case 'reconnecting':
      return { label: 'Reconnecting', tone: 'gold', detail: `${r.detail || 'Connection lost; reconnecting.'}${p}` };
    case 'unreachable':
      return {
        label: r.last_connected ? 'Offline' : 'Not reachable yet',
        tone: 'red',
        detail: `${r.detail || "The relay isn't reachable."} Your address, token and prompt are ready; Ulvane keeps trying quietly.${p}`,
      };
    case 'off':
      return { label: 'Starting', tone: 'muted', detail: 'Starting the remote connection...' };
    default:
      return { label: 'Connecting', tone: 'gold', detail: `Connecting to the Ulvane relay...${p}` };
  }
}

export function remotePollMs(relayState) {
  return relayState === 'connected' || relayState === 'unreachable' ? 5000 : 1500;
}
