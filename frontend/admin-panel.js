// The hidden administrator panel: a side sheet over the onboarding window, opened and closed with
// Ctrl+Alt+0. It keeps its own form, status and busy flag (kept while closed) and its own message and
// error (dropped on close); all work is done by the application's administrator methods.
(() => {
  'use strict';
  const A = window.KelvoAdmin;

  const panel = {
    open: false,
    status: null,
    form: A.initialForm(),
    bundleFolder: '',
    busy: false,
    message: '',
    error: '',
    returnFocus: null,
  };

  function call(method, ...args) {
    try {
      return Promise.resolve(window.kelvo.call(method, ...args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'text') el.textContent = value;
      else if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
      else el.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      el.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return el;
  }

  // ---- the sheet, built once; update() brings it in line with the panel state ----

  const fields = {};
  function field(key, placeholder, masked) {
    const input = h('input', {
      type: masked ? 'password' : 'text', class: 'text-input admin-input', placeholder, 'aria-label': placeholder,
      autocomplete: masked ? 'new-password' : 'off', spellcheck: 'false', 'data-admin-field': key,
      oninput: (event) => { panel.form[key] = event.target.value; },
    });
    input.value = panel.form[key];
    fields[key] = input;
    return input;
  }

  function adminButton(label, onclick, extra) {
    return h('button', Object.assign({ type: 'button', class: 'admin-btn', text: label, onclick }, extra || {}));
  }

  const verbose = h('input', {
    id: 'admin-verbose', type: 'checkbox',
    onchange: (event) => {
      call('AdminSetVerboseLogging', event.target.checked).then(applyStatus, () => update());
    },
  });
  const verboseNote = h('p', { class: 'admin-note',
    text: 'Verbose logs include short-lived authentication request values and device identifiers. Share them carefully.' });
  const logLine = h('p', { class: 'admin-mono', 'data-admin': 'log' });
  const settingsLine = h('p', { class: 'admin-mono', 'data-admin': 'settings' });
  const roleBadge = h('span', { class: 'admin-badge', 'data-admin': 'role' });
  const dataBadge = h('span', { class: 'admin-badge', 'data-admin': 'data' });
  const resultSection = h('section', { class: 'admin-section admin-result', 'aria-live': 'polite' });
  const resultMessage = h('p', { class: 'admin-message', 'data-admin': 'message' });
  const resultError = h('p', { class: 'admin-error', 'data-admin': 'error', role: 'alert' });
  resultSection.append(resultMessage, resultError);

  const closeButton = h('button', {
    type: 'button', class: 'admin-close', text: 'x', 'aria-label': 'Close admin panel', onclick: () => closePanel(),
  });

  const bundleFolder = h('input', {
    type: 'text', class: 'text-input admin-input', placeholder: 'Support bundle folder (empty: choose)',
    'aria-label': 'Support bundle folder', autocomplete: 'off', spellcheck: 'false',
    oninput: (event) => { panel.bundleFolder = event.target.value; },
  });

  const section = (title, ...children) => h('section', { class: 'admin-section', 'aria-label': title },
    h('h3', { class: 'admin-section-title', text: title }), ...children);
  const actionGrid = (rows) => h('div', { class: 'admin-grid' },
    rows.map(([label, word]) => adminButton(label, () => runAction(word), { 'data-action': word })));

  const sheet = h('div', {
    class: 'admin-panel', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'admin-heading',
  },
  h('header', { class: 'admin-header' },
    h('div', {},
      h('p', { class: 'admin-eyebrow', text: 'Hidden Admin' }),
      h('h2', { id: 'admin-heading', class: 'admin-heading', text: 'Diagnostics & Manual Setup' })),
    closeButton),
  h('section', { class: 'admin-section', 'aria-label': 'Diagnostics' },
    h('label', { class: 'admin-check', for: 'admin-verbose' }, verbose, h('span', { text: 'Verbose logging' })),
    verboseNote, logLine, settingsLine,
    h('div', { class: 'admin-badges' }, roleBadge, dataBadge)),
  section('Runtime Settings',
    h('div', { class: 'admin-pair' }, field('members_base_url', 'Members base URL'),
      adminButton('Default', () => saveSettings(true))),
    field('provisioning_url', 'Provisioning URL'),
    field('svn_repository_url', 'SVN repository URL'),
    h('div', { class: 'admin-pair' }, field('data_folder', 'Kelvo data folder'),
      adminButton('Browse', browse, { 'data-browse': 'true' })),
    adminButton('Save Settings', () => saveSettings(false))),
  section('Manual Provisioning Data',
    field('svn_username', 'svn_username'),
    field('svn_password', 'svn_password', true),
    field('headscale_key', 'headscale_key', true),
    adminButton('Load Manual Data', loadManualData)),
  section('Checks', actionGrid(A.CHECKS)),
  section('Manual Actions', actionGrid(A.MANUAL_ACTIONS)),
  section('Support', bundleFolder, adminButton('Save Support Bundle', saveSupportBundle)),
  resultSection);

  // Joins the document on first opening, so that a page whose panel was never opened holds none of it.
  const backdrop = h('div', { class: 'admin-backdrop', hidden: true, 'data-admin-panel': 'true' }, sheet);

  function update() {
    const d = A.diagnostics(panel.status);
    verbose.checked = d.verbose;
    verboseNote.hidden = !d.verbose;
    logLine.textContent = d.log;
    settingsLine.textContent = d.settings;
    roleBadge.textContent = d.role;
    dataBadge.textContent = d.data;
    for (const [key, input] of Object.entries(fields)) {
      if (input.value !== panel.form[key]) input.value = panel.form[key];
    }
    for (const button of sheet.querySelectorAll('button')) {
      if (button !== closeButton) button.disabled = panel.busy;
    }
    sheet.setAttribute('aria-busy', String(panel.busy));
    const result = A.resultTexts(panel.message, panel.error, panel.status);
    resultSection.hidden = !result.visible;
    resultMessage.textContent = result.message;
    resultMessage.hidden = !result.message;
    resultError.textContent = result.error;
    resultError.hidden = !result.error;
  }

  function applyStatus(status) {
    if (!status || typeof status !== 'object') return;
    panel.status = status;
    update();
  }

  function refresh() {
    call('AdminGetStatus').then((status) => {
      if (!status || typeof status !== 'object') return;
      panel.status = status;
      panel.form = A.formFromStatus(panel.form, status);
      update();
    }, () => undefined);
  }

  // Runs one panel operation: busy while it runs, its outcome shown, busy cleared whatever happens.
  function run(makeCall, onSuccess) {
    panel.message = '';
    panel.error = '';
    panel.busy = true;
    update();
    return makeCall().then(onSuccess, (err) => { panel.error = A.errorText(err); })
      .finally(() => { panel.busy = false; update(); });
  }

  function saveSettings(useDefaultMembersURL) {
    const payload = A.settingsPayload(panel.form, panel.status, useDefaultMembersURL);
    Object.assign(panel.form, payload);
    update();
    run(() => call('AdminSetRuntimeSettings', payload), (status) => {
      applyStatus(status);
      panel.message = 'Runtime settings updated.';
    });
  }

  function loadManualData() {
    run(() => call('AdminSetManualProvisioning', A.manualPayload(panel.form)), (status) => {
      applyStatus(status);
      panel.message = 'Manual provisioning data loaded.';
    });
  }

  function runAction(word) {
    run(() => call('AdminRunAction', word, { data_folder: panel.form.data_folder }), (result) => {
      if (!result || typeof result !== 'object') return;
      applyStatus(result.status);
      if (result.ok) panel.message = String(result.message || '');
      else panel.error = String(result.message || '');
    });
  }

  function saveSupportBundle() {
    run(() => call('AdminSaveSupportBundle', panel.bundleFolder), (result) => {
      if (!result || typeof result !== 'object') return;
      applyStatus(result.status);
      if (result.ok) panel.message = String(result.message || '');
      else panel.error = String(result.message || '');
    });
  }

  function browse() {
    call('SelectDataFolder', panel.form.data_folder).then((path) => {
      if (typeof path === 'string' && path !== '') {
        panel.form.data_folder = path;
        update();
      }
    }, () => undefined);
  }

  // ---- opening, closing and keeping focus inside ----

  function focusables() {
    return Array.from(sheet.querySelectorAll('button, input'))
      .filter((el) => !el.disabled && !el.hidden && el.offsetParent !== null);
  }

  function openPanel() {
    panel.open = true;
    panel.returnFocus = document.activeElement;
    const page = document.getElementById('root');
    if (page) page.inert = true;
    if (!backdrop.isConnected) document.body.append(backdrop);
    backdrop.hidden = false;
    document.body.dataset.adminOpen = 'true';
    update();
    closeButton.focus();
    refresh();
  }

  function closePanel() {
    panel.open = false;
    panel.message = '';
    panel.error = '';
    backdrop.hidden = true;
    delete document.body.dataset.adminOpen;
    const page = document.getElementById('root');
    if (page) page.inert = false;
    update();
    const previous = panel.returnFocus;
    panel.returnFocus = null;
    if (previous && previous.isConnected && typeof previous.focus === 'function') {
      previous.focus();
    } else if (previous && previous.getAttribute && previous.getAttribute('data-key') && page) {
      // The page re-rendered meanwhile: the same control under its new element.
      const again = page.querySelector(`[data-key="${CSS.escape(previous.getAttribute('data-key'))}"]`);
      if (again) again.focus();
    }
  }

  window.addEventListener('keydown', (event) => {
    if (A.isToggleKey(event)) {
      event.preventDefault();
      event.stopPropagation();
      if (panel.open) closePanel();
      else openPanel();
      return;
    }
    if (!panel.open) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      closePanel();
      return;
    }
    if (event.key === 'Tab') {
      const items = focusables();
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      const inside = sheet.contains(document.activeElement);
      if (event.shiftKey && (document.activeElement === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    }
  }, true);

  if (window.kelvo) {
    try {
      window.kelvo.on('kelvo:snapshot', () => { if (panel.open) refresh(); });
    } catch (_) { /* no events: the panel refreshes when it opens */ }
  }
  update();
})();
