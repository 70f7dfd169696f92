// Shows the application's state from its snapshot: the current one at load, then every
// "kelvo:snapshot" event. The page keeps no state of its own.
(() => {
  'use strict';
  const byId = (id) => document.getElementById(id);

  function show(element, text) {
    element.textContent = text || '';
    element.hidden = !text;
  }

  function render(snapshot) {
    if (!snapshot || typeof snapshot !== 'object') return;
    byId('state').textContent = snapshot.state || '';
    byId('message').textContent = snapshot.message || '';
    show(byId('detail'), snapshot.detail);
    show(byId('error'), snapshot.error);
    document.body.dataset.state = snapshot.state || '';
  }

  window.kelvo.on('kelvo:snapshot', render);
  window.kelvo.call('GetSnapshot').then(render, () => {});
  byId('done').addEventListener('click', () => {
    window.kelvo.call('Done').catch(() => {});
  });
})();
