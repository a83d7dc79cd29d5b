// The command-line agents of the setup prompts in one fixed order: the answer is an object keyed by agent,
// and the order its keys arrive in is nothing to rely on, so chips and choices never swap between renders.
const AGENT_ORDER = ['claude-code', 'codex', 'gemini', 'cursor'];

const rank = (id) => {
  const i = AGENT_ORDER.indexOf(id);
  return i < 0 ? AGENT_ORDER.length : i;
};

// [id, agent] pairs: the known agents in their order, any other after them by id.
export function orderedAgents(agents) {
  return Object.entries(agents ?? {}).sort(([a], [b]) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0));
}
