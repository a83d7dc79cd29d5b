// The page address's query parameters, read once.
const params = new URLSearchParams(globalThis.location?.search ?? '');

export const query = (name) => params.get(name);
export const hasQuery = (name) => params.has(name);
