// Talking to the service: every request carries the token from this tab's
// sessionStorage (never a cookie, so another site cannot ride it), and a 401
// anywhere sends the page back to sign-in.
const tokenKey = 'dncd.token';
let onRefused = () => {};

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export function token() { return sessionStorage.getItem(tokenKey) || ''; }
export function keepToken(value) { sessionStorage.setItem(tokenKey, value); }
export function dropToken() { sessionStorage.removeItem(tokenKey); }
export function whenRefused(callback) { onRefused = callback; }

function headers(extra = {}, bearer = token()) {
  return { Authorization: `Bearer ${bearer}`, ...extra };
}

async function failure(response) {
  let message = `${response.status} ${response.statusText}`;
  try {
    const body = await response.json();
    if (body && typeof body.error === 'string') message = body.error;
  } catch { /* not JSON: the status line says enough */ }
  return new ApiError(response.status, message);
}

// The raw response of an authorised request; throws ApiError on 4xx/5xx.
export async function call(method, path, body, bearer) {
  const init = { method, headers: headers(body === undefined ? {} : { 'Content-Type': 'application/json' }, bearer),
                 cache: 'no-store' };
  if (body !== undefined) init.body = JSON.stringify(body);
  const response = await fetch(path, init);
  if (response.status === 401 && bearer === undefined) onRefused();
  if (!response.ok) throw await failure(response);
  return response;
}

export async function json(method, path, body) {
  const response = await call(method, path, body);
  return response.status === 204 ? null : response.json();
}

// Checks a token before keeping it: true when the service takes it.
export async function tokenAccepted(candidate) {
  try {
    await call('GET', '/api/machines', undefined, candidate);
    return true;
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) return false;
    throw error;
  }
}

// Reads /api/events with fetch() and a ReadableStream, since EventSource
// cannot send the Authorization header. Each event goes to onEvent(name, data).
// The stream is opened again after any drop, with a growing pause; a stream
// silent for longer than two of the service's 15 s keep-alives is taken as
// dead (a tablet that slept keeps a socket that no longer carries anything).
export function followEvents({ onEvent, onOpen, onDrop }) {
  let stopped = false;
  let controller = null;
  let pause = 1000;

  async function readOnce() {
    controller = new AbortController();
    let watchdog = 0;
    const arm = () => {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => controller.abort(), 40000);
    };
    arm();
    try {
      const response = await fetch('/api/events', { headers: headers({ Accept: 'text/event-stream' }),
                                                    signal: controller.signal, cache: 'no-store' });
      if (response.status === 401) { stopped = true; onRefused(); return; }
      if (!response.ok || !response.body) throw new Error(`${response.status}`);
      pause = 1000;
      onOpen();
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        arm();
        buffer += value;
        buffer = buffer.replace(/\r\n?/g, '\n');
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          dispatch(block, onEvent);
        }
        if (buffer.length > 64 * 1024 * 1024) throw new Error('event too long');
      }
    } catch (error) {
      if (error.name !== 'AbortError' && !stopped) console.info('event stream dropped:', error.message);
    } finally {
      clearTimeout(watchdog);
    }
  }

  (async () => {
    while (!stopped) {
      await readOnce();
      if (stopped) break;
      onDrop();
      await new Promise((resolve) => setTimeout(resolve, pause));
      pause = Math.min(pause * 2, 10000);
    }
  })();

  return () => {
    stopped = true;
    if (controller) controller.abort();
  };
}

function dispatch(block, onEvent) {
  let name = 'message';
  const data = [];
  for (const line of block.split('\n')) {
    if (line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
    if (field === 'event') name = value;
    else if (field === 'data') data.push(value);
  }
  if (!data.length) return;
  try {
    onEvent(name, JSON.parse(data.join('\n')));
  } catch (error) {
    console.warn('unreadable event', name, error.message);
  }
}

export function base64(bytes) {
  let text = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) text += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(text);
}
