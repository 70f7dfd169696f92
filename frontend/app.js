// The onboarding page. Everything shown comes from the latest snapshot; the page keeps only what the
// member is editing (data-folder text, and in the ready view the two process toggles, the folder
// selection and whether the advanced options are unfolded) plus a one-second clock for the countdown.
(() => {
  'use strict';
  const L = window.KelvoOnboarding;
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const page = {
    snapshot: L.normalizeSnapshot(L.defaultSnapshot()),
    dataFolder: L.DEFAULT_DATA_FOLDER,
    ready: null, // { runVpn, runSvn, selection, advancedOpen } while the ready view is on screen
    announced: '',
  };

  // Calls never show their own failures: what the member must know arrives through the snapshot.
  function call(method, ...args) {
    try {
      return Promise.resolve(window.kelvo.call(method, ...args)).catch(() => undefined);
    } catch (_) {
      return Promise.resolve(undefined);
    }
  }

  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'text') el.textContent = value;
      else if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
      else if (key === 'checked' || key === 'disabled' || key === 'value') el[key] = value;
      else el.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      el.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return el;
  }

  function svg(tag, attrs, ...children) {
    const el = document.createElementNS(SVG_NS, tag);
    for (const [key, value] of Object.entries(attrs || {})) el.setAttribute(key, String(value));
    for (const child of children) el.append(child);
    return el;
  }

  // The team mark: a red-to-orange shield with a stylised K and an orbit.
  function logo() {
    const grad = svg('linearGradient', { id: 'kv-logo-fill', x1: '0', y1: '0', x2: '1', y2: '1' },
      svg('stop', { offset: '0', 'stop-color': '#c00d36' }),
      svg('stop', { offset: '1', 'stop-color': '#f05a28' }));
    return svg('svg', { class: 'logo', viewBox: '0 0 78 78', role: 'img', 'aria-label': 'Orvale Kelvo Vodeda' },
      svg('title', {}, document.createTextNode('Orvale Kelvo Vodeda')),
      svg('defs', {}, grad),
      svg('path', { d: 'M39 4 L69 15 V38 C69 56 56 68 39 74 C22 68 9 56 9 38 V15 Z', fill: 'url(#kv-logo-fill)' }),
      svg('path', { d: 'M39 9 L64 18.5 V38 C64 53 53.5 63 39 68.5 C24.5 63 14 53 14 38 V18.5 Z',
        fill: 'none', stroke: 'rgba(255,255,255,0.35)', 'stroke-width': '1.5' }),
      svg('path', { d: 'M29 22 V54 M29 39 L47 22 M34 34 L49 54', fill: 'none', stroke: '#ffffff',
        'stroke-width': '6', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }),
      svg('ellipse', { cx: '39', cy: '40', rx: '27', ry: '8', fill: 'none', stroke: '#ffcf70',
        'stroke-width': '2', transform: 'rotate(-24 39 40)', opacity: '0.85' }),
      svg('circle', { cx: '61', cy: '29', r: '3', fill: '#ffcf70' }));
  }

  function spinner() {
    const dots = [];
    for (let i = 0; i < 9; i += 1) dots.push(h('span', { class: 'spinner-dot' }));
    return h('span', { class: 'spinner', 'aria-hidden': 'true' }, dots);
  }

  function dot(tone) {
    return h('span', { class: `dot tone-${tone}`, 'aria-hidden': 'true' });
  }

  function button(kind, label, onclick, extra) {
    return h('button', Object.assign({ type: 'button', class: `btn btn-${kind}`, text: label, onclick }, extra || {}));
  }

  // ---- views ----

  function signInView(snap) {
    return [
      h('div', { class: 'actions' },
        button('primary', 'Sign In', () => call('StartAuthentication'),
          { disabled: L.isBusy(snap.state), 'data-key': 'signin' })),
      h('p', { class: 'muted', text: 'Your browser will open for team-member authentication.' }),
    ];
  }

  function checkingView() {
    return [h('div', { class: 'spinner-line' }, spinner(), h('span', { text: 'Checking installed applications' }))];
  }

  function waitingView(snap) {
    return [
      h('div', { class: 'spinner-line' }, spinner(), h('span', { text: 'Waiting for browser authentication' })),
      h('div', { class: 'actions' },
        button('secondary', 'Open Browser Again', () => call('OpenBrowserAgain'), { 'data-key': 'reopen' }),
        button('ghost', 'Cancel', () => call('CancelAuthentication'),
          { disabled: !L.isBusy(snap.state), 'data-key': 'cancel' })),
    ];
  }

  const STATUS_WORDS = { pending: 'pending', running: 'in progress', done: 'done', error: 'failed', skipped: 'skipped' };

  function progressView(snap) {
    const items = snap.progress.map((step) => {
      const status = L.stepStatusClass(step.status);
      return h('li', { class: `step step-${status}`, 'data-status': status },
        h('span', { class: 'step-marker', 'aria-hidden': 'true' }),
        h('div', { class: 'step-body' },
          h('span', { class: 'step-label', text: step.label }),
          h('span', { class: 'visually-hidden', text: ` (${STATUS_WORDS[status]})` }),
          step.detail ? h('span', { class: 'step-detail', text: step.detail }) : null));
    });
    return [h('ol', { class: 'progress-list', 'aria-label': 'Setup steps' }, items)];
  }

  function successView(snap) {
    const mark = svg('svg', { class: 'success-mark', viewBox: '0 0 56 56', 'aria-hidden': 'true' },
      svg('circle', { cx: '28', cy: '28', r: '25', fill: 'rgba(79,209,139,0.12)', stroke: '#4fd18b', 'stroke-width': '3' }),
      svg('path', { d: 'M17 29 L25 37 L40 20', fill: 'none', stroke: '#4fd18b', 'stroke-width': '4',
        'stroke-linecap': 'round', 'stroke-linejoin': 'round' }));
    return [
      mark,
      snap.detail ? h('p', { class: 'detail', text: snap.detail }) : null,
      h('ul', { class: 'success-list' },
        h('li', { text: 'Kelvo network connected' }),
        h('li', { text: 'Tailscale settings verified' }),
        h('li', { text: 'Kelvo data folder ready' })),
      h('div', { class: 'actions' }, button('primary', 'Done', () => call('Done'), { 'data-key': 'done' })),
    ];
  }

  function errorView(snap) {
    return [
      h('div', { class: 'actions' },
        button('primary', 'Try Again', () => call('StartAuthentication'), { 'data-key': 'retry' })),
      snap.log_path ? h('p', { class: 'muted', text: 'A local diagnostic log was saved.' }) : null,
    ];
  }

  function readyView(snap) {
    const r = page.ready;
    const client = L.clientName(snap.svn);
    const rows = L.statusRows(snap).map((row) => h('li', { class: 'status-row' },
      dot(row.tone),
      h('div', { class: 'status-text' },
        h('strong', { text: row.title }),
        h('span', { class: 'status-message', text: row.message }))));

    const folderInput = h('input', {
      id: 'data-folder', type: 'text', class: 'text-input', value: page.dataFolder, spellcheck: 'false',
      autocomplete: 'off', 'data-key': 'data-folder',
      oninput: (event) => { page.dataFolder = event.target.value; },
    });
    const browse = button('secondary', 'Browse', () => {
      call('SelectDataFolder', page.dataFolder).then((path) => {
        if (typeof path === 'string' && path !== '') {
          page.dataFolder = path;
          const input = document.getElementById('data-folder');
          if (input) input.value = path;
        }
      });
    }, { class: 'btn btn-secondary btn-compact', 'data-key': 'browse' });

    const parts = [
      h('ul', { class: 'status-rows', 'aria-label': 'Checks' }, rows),
      h('div', { class: 'field' },
        h('label', { for: 'data-folder', class: 'field-label', text: 'Kelvo Data Folder' }),
        h('div', { class: 'field-row' }, folderInput, browse)),
    ];

    if (r.runSvn && snap.svn_folders.length > 0) {
      const selected = new Set(r.selection);
      const folderRows = snap.svn_folders.map((folder, index) => {
        const id = `svn-folder-${index}`;
        const box = h('input', {
          id, type: 'checkbox', checked: L.isFolderChecked(folder, selected), disabled: folder.required,
          'data-key': `folder:${folder.name}`,
          onchange: (event) => {
            r.selection = L.toggleFolder(r.selection, folder.name, event.target.checked);
          },
        });
        return h('li', { class: folder.required ? 'folder-row required' : 'folder-row' },
          box,
          h('label', { for: id },
            h('span', { class: 'folder-name', text: folder.name }),
            folder.required ? h('span', { class: 'required-mark', title: 'Required', text: ' *' }) : null,
            folder.required ? h('span', { class: 'visually-hidden', text: ' (required)' }) : null,
            ` (~${L.formatSize(folder.estimated_size_bytes)})`));
      });
      parts.push(h('fieldset', { class: 'folder-picker' },
        h('legend', { class: 'picker-heading', text: 'SVN folders' }),
        h('p', { class: 'small', text: 'Select the folders to keep on this computer. Sizes include estimated SVN overhead.' }),
        h('ul', { class: 'folder-list' }, folderRows)));
    }

    if (r.runSvn && snap.svn_folders_fallback) {
      parts.push(h('div', { class: 'notice notice-warn', 'data-notice': 'fallback' },
        h('strong', { text: 'SVN folder list unavailable' }),
        h('p', { text: 'The complete SVN repository will be checked out instead.' })));
    }

    if (snap.pending_changes.length > 0) {
      parts.push(h('div', { class: 'notice notice-warn', 'data-notice': 'pending' },
        h('strong', { text: 'Updates required' }),
        h('ul', { class: 'pending-list' }, snap.pending_changes.map((c) => h('li', { text: c })))));
    } else {
      parts.push(h('div', { class: 'notice notice-good', 'data-notice': 'ready' },
        h('strong', { text: 'Installed tools look ready' }),
        h('p', { text: 'Kelvo Vedivov will verify the setup and make sure the data folder is ready.' })));
    }

    parts.push(h('button', {
      type: 'button', class: 'link-button', text: 'Advanced Options', 'aria-expanded': String(r.advancedOpen),
      'aria-controls': 'process-menu', 'data-key': 'advanced',
      onclick: () => { r.advancedOpen = !r.advancedOpen; render(); },
    }));

    if (r.advancedOpen) {
      const toggle = (id, label, checked, sentence, onchange) => h('div', { class: 'toggle-row' },
        h('input', { id, type: 'checkbox', checked, onchange, 'aria-describedby': `${id}-text`, 'data-key': id }),
        h('div', {},
          h('label', { for: id, class: 'toggle-label', text: label }),
          h('p', { id: `${id}-text`, class: 'small', text: sentence })));
      parts.push(h('div', { id: 'process-menu', class: 'process-menu' },
        toggle('run-vpn', 'VPN (Tailscale Client)', r.runVpn, L.vpnToggleText(r.runVpn, r.runSvn, snap.tailscale),
          (event) => { r.runVpn = event.target.checked; render(); }),
        toggle('run-svn', `Version Control (${client})`, r.runSvn, L.svnToggleText(r.runSvn, snap.svn),
          (event) => { r.runSvn = event.target.checked; render(); })));
    }

    parts.push(h('div', { class: 'actions' }, button('primary', L.primaryLabel(snap.pending_changes), () => {
      call('Vedivov', L.connectOptions(page.dataFolder, r.runVpn, r.runSvn, r.selection));
    }, { 'data-key': 'connect' })));
    return parts;
  }

  const VIEWS = {
    signin: signInView, checking: checkingView, waiting: waitingView, progress: progressView,
    ready: readyView, success: successView, error: errorView,
  };

  // ---- rendering ----

  function footerText() {
    return L.countdownText(page.snapshot.auth_expires_at, Date.now());
  }

  function render() {
    const snap = page.snapshot;
    const view = L.chooseView(snap.state);
    if (view === 'ready') {
      if (!page.ready) {
        page.ready = { runVpn: true, runSvn: true, advancedOpen: false, selection: L.initialSelection(snap.svn_folders) };
      }
    } else {
      page.ready = null;
    }

    // Keep keyboard focus on the same control across a re-render.
    const active = document.activeElement;
    const focusKey = active && active.getAttribute ? active.getAttribute('data-key') : null;
    const selection = active && typeof active.selectionStart === 'number' && active.type === 'text'
      ? [active.selectionStart, active.selectionEnd] : null;

    const pill = L.pill(snap.state);
    const root = document.getElementById('root');
    root.replaceChildren(
      h('div', { class: 'page' },
        h('header', { class: 'header' },
          logo(),
          h('div', { class: 'brand' },
            h('p', { class: 'eyebrow', text: 'Orvale Kelvo Vodeda' }),
            h('p', { class: 'title', text: 'Kelvo Vedivov' }))),
        h('main', { class: 'card', 'data-view': view, 'data-state': snap.state },
          h('div', { class: 'pill', 'data-tone': pill.tone }, dot(pill.tone), h('span', { class: 'pill-text', text: pill.text })),
          h('h1', { id: 'message', class: 'heading', text: snap.message }),
          h('p', { id: 'detail', class: 'detail', text: snap.detail, hidden: !snap.detail }),
          h('p', { id: 'error', class: 'error', text: snap.error, hidden: !snap.error, role: snap.error ? 'alert' : null }),
          h('section', { class: `view view-${view}` }, VIEWS[view](snap))),
        h('footer', { class: 'footer' }, h('span', { id: 'countdown', class: 'countdown', text: footerText() }))));

    document.body.dataset.state = snap.state;
    if (focusKey) {
      const again = root.querySelector(`[data-key="${CSS.escape(focusKey)}"]`);
      if (again && !again.disabled) {
        again.focus();
        if (selection && typeof again.setSelectionRange === 'function') {
          try { again.setSelectionRange(selection[0], selection[1]); } catch (_) { /* not a text field */ }
        }
      }
    }
    announce(pill.text, snap.message);
  }

  // The live region lives outside the re-rendered tree so that only a real change of state or heading
  // is announced, once.
  const announcer = h('div', { id: 'announcer', class: 'visually-hidden', 'aria-live': 'polite', role: 'status' });
  document.body.append(announcer);

  function announce(pillText, message) {
    const text = [pillText, message].filter(Boolean).join('. ');
    if (text === page.announced) return;
    page.announced = text;
    announcer.textContent = text;
  }

  // An event is always newer than the answer of the first GetSnapshot, so that answer is dropped once
  // an event has been shown.
  let eventSeen = false;

  function receive(raw) {
    if (!raw || typeof raw !== 'object') return;
    page.snapshot = L.normalizeSnapshot(raw);
    page.dataFolder = L.dataFolderFromSnapshot(page.snapshot);
    render();
  }

  function tick() {
    const el = document.getElementById('countdown');
    if (el) el.textContent = footerText();
  }

  render();
  let unsubscribe = () => {};
  if (window.kelvo) {
    try {
      unsubscribe = window.kelvo.on('kelvo:snapshot', (snapshot) => { eventSeen = true; receive(snapshot); }) || unsubscribe;
    } catch (_) { /* no events: the default snapshot stays */ }
    call('GetSnapshot').then((snapshot) => { if (!eventSeen) receive(snapshot); });
  }
  const timer = setInterval(tick, 1000);
  window.addEventListener('pagehide', () => {
    clearInterval(timer);
    unsubscribe();
  });
})();
