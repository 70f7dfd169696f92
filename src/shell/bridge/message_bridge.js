// The page API of the shells whose native side talks to the page through messages (WebKitGTK and
// WebView2): kelvo.call(method, ...args) -> Promise and kelvo.on(event, handler) -> unsubscribe.
// Requests go out as JSON text; replies and events come back as values parsed as JSON, never evaluated.
// A failed call rejects with the error's text. The shell's own part (gtk.js, webview2.js) comes first
// and defines openChannel(deliver), which wires the shell's way in to deliver and returns the function
// that posts a request's text, or null outside the shell; both run inside one function the shell adds.
const pending = new Map(); // call id -> {resolve, reject}
const handlers = new Map(); // event name -> Set of handlers
const early = new Map(); // event name -> latest payload that arrived before any handler
let nextId = 1;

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

const postText = openChannel(deliver);

function post(message) {
  postText(JSON.stringify(message));
}

function call(method, ...args) {
  return new Promise((resolve, reject) => {
    if (!postText) {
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

Object.defineProperty(window, 'kelvo', {
  value: Object.freeze({ call, on }),
  writable: false,
  configurable: false,
});
if (postText) post({ kind: 'subscribe' });
