// The page API of the web shell: kelvo.call(method, ...args) -> Promise and
// kelvo.on(event, handler) -> unsubscribe. Calls are HTTP requests; events arrive as Server-Sent Events.
// A page opened with a token in the URL fragment (which browsers never send to a server) sends it with
// each request; the application's own window instead holds a session cookie, which the browser sends.
// A failed call rejects with the error's text.
(() => {
  'use strict';
  const token = new URLSearchParams(window.location.hash.slice(1)).get('token') || '';
  const handlers = new Map(); // event name -> Set of handlers
  let source = null;

  async function call(method, ...args) {
    let response;
    try {
      response = await fetch('/__kelvo/call/' + encodeURIComponent(method), {
        method: 'POST',
        headers: token ? { 'Content-Type': 'application/json', 'X-Kelvo-Token': token } : { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
        cache: 'no-store',
      });
    } catch (err) {
      throw 'the application is not reachable: ' + String(err && err.message || err);
    }
    let body = null;
    try {
      body = await response.json();
    } catch (_) {
      throw method + ' failed with status ' + response.status;
    }
    if (body && typeof body.error === 'string') throw body.error;
    if (!response.ok) throw method + ' failed with status ' + response.status;
    return body ? body.result : undefined;
  }

  function deliver(name, data) {
    let payload;
    try {
      payload = JSON.parse(data);
    } catch (_) {
      return;
    }
    for (const handler of Array.from(handlers.get(name) || [])) {
      try {
        handler(payload);
      } catch (err) {
        console.error('kelvo: handler of ' + name + ' failed', err);
      }
    }
  }

  // The server replays the latest value of every event to a new connection, so the stream is opened
  // (again) whenever a new event name gets its first handler: that handler sees the current value too.
  function connect() {
    if (source) source.close();
    source = new EventSource(token ? '/__kelvo/events?token=' + encodeURIComponent(token) : '/__kelvo/events');
    for (const name of handlers.keys()) source.addEventListener(name, (event) => deliver(name, event.data));
  }

  function on(name, handler) {
    if (typeof handler !== 'function') throw new TypeError('kelvo.on needs a function');
    name = String(name);
    let set = handlers.get(name);
    const isNew = !set;
    if (isNew) {
      set = new Set();
      handlers.set(name, set);
    }
    set.add(handler);
    if (isNew) connect();
    return () => set.delete(handler);
  }

  Object.defineProperty(window, 'kelvo', {
    value: Object.freeze({ call, on }),
    writable: false,
    configurable: false,
  });
})();
