// The WebView2 shell's part of the message bridge (message_bridge.js): requests are web messages (JSON
// text); replies and events come back as web messages whose data the browser has already parsed as JSON.
function openChannel(deliver) {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return null;
  webview.addEventListener('message', (event) => deliver(event.data));
  return (text) => webview.postMessage(text);
}
