// The WebKitGTK shell's part of the message bridge (message_bridge.js): requests go to the script
// message handler "kelvo"; replies and events come back as JSON text handed to __kelvoDeliver and read
// with JSON.parse.
function openChannel(deliver) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvo;
  Object.defineProperty(window, '__kelvoDeliver', {
    value: (text) => deliver(JSON.parse(text)),
    writable: false,
    configurable: false,
  });
  return handler ? (text) => handler.postMessage(text) : null;
}
