// The page API of the WebView2 shell (Windows): kelvo.call(method, ...args) -> Promise and
// kelvo.on(event, handler) -> unsubscribe. Requests go to the native side as web messages (JSON text);
// replies and events come back as web messages whose data the browser has already parsed as JSON, never
// evaluated. A failed call rejects with the error's text.
(() => {
  'use strict';
  const channel = window.chrome && window.chrome.webview;
  const pending = new Map(); // call id -> {resolve, reject}
  const handlers = new Map(); // event name -> Set of handlers
  const early = new Map(); // event name -> latest payload that arrived before any handler
  let nextId = 1;

  function post(message) {
    channel.postMessage(JSON.stringify(message));
  }

  function call(method, ...args) {
    return new Promise((resolve, reject) => {
      if (!channel) {
        reject('the application is not reachable');
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post({ kind: 'call', id, method: String(method), args });
      } catch (err) {
        pending.delete(id);
        reject(String(err && err.message || err));
      }
    });
  }

  function dispatch(name, payload) {
    const set = handlers.get(name);
    if (!set || set.size === 0) {
      early.set(name, payload);
      return;
    }
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (err) {
        console.error('kelvo: handler of ' + name + ' failed', err);
      }
    }
  }

  function deliver(message) {
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'reply') {
      const entry = pending.get(message.id);
      if (!entry) return;
      pending.delete(message.id);
      if (typeof message.error === 'string') entry.reject(message.error);
      else entry.resolve(message.result);
    } else if (message.kind === 'event') {
      dispatch(message.name, message.payload);
    }
  }

  function on(name, handler) {
    if (typeof handler !== 'function') throw new TypeError('kelvo.on needs a function');
    let set = handlers.get(name);
    if (!set) {
      set = new Set();
      handlers.set(name, set);
    }
    set.add(handler);
    // An event that arrived before anyone listened is handed to the first listener, as the web shell's
    // replay does for a late subscriber.
    if (early.has(name)) {
      const payload = early.get(name);
      early.delete(name);
      queueMicrotask(() => {
        if (set.has(handler)) handler(payload);
      });
    }
    return () => set.delete(handler);
  }

  if (channel) channel.addEventListener('message', (event) => deliver(event.data));
  Object.defineProperty(window, 'kelvo', {
    value: Object.freeze({ call, on }),
    writable: false,
    configurable: false,
  });
  if (channel) post({ kind: 'subscribe' });
})();
