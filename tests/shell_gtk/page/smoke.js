// Drives the real page inside the gtk window: waits until the snapshot delivered by the shell is on
// screen, checks a failing call and an event, stores something in the profile, then reports back.
(() => {
  'use strict';
  const events = [];
  window.kelvo.on('test:event', (payload) => events.push(payload));
  const pong = window.kelvo.call('Ping', 'hello', 2);
  const failure = window.kelvo.call('Fail').then(() => 'resolved', (text) => text);
  function rendered() {
    return document.body.dataset.state === 'READY_FOR_AUTH' && events.length === 3;
  }
  function waitRendered() {
    return new Promise((resolve) => {
      const check = () => (rendered() ? resolve() : requestAnimationFrame(check));
      check();
    });
  }
  Promise.all([pong, failure, waitRendered()]).then(([pongResult, failureText]) => {
    window.localStorage.setItem('kelvo-smoke', 'profile in use');
    return window.kelvo.call('Report', {
      pong: pongResult,
      failure: failureText,
      events,
      title: document.title,
      message: document.getElementById('message').textContent,
      error: document.getElementById('error').textContent,
      width: window.innerWidth,
      height: window.innerHeight,
    });
  });
})();
