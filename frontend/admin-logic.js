// Pure rules of the hidden administrator panel: its key, the form it keeps, what a status refresh
// changes, the payloads it sends and the texts it shows. No DOM here; Node's tests load it through
// module.exports.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  else root.KelvoAdmin = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const DEFAULT_DATA_FOLDER = 'C:\\Kelvorn';
  const FORM_KEYS = ['members_base_url', 'provisioning_url', 'svn_repository_url', 'data_folder',
    'svn_username', 'svn_password', 'headscale_key'];
  const SETTINGS_KEYS = ['members_base_url', 'provisioning_url', 'svn_repository_url', 'data_folder'];

  const CHECKS = [
    ['Refresh All', 'refresh_checks'],
    ['Check Tailscale', 'detect_tailscale'],
    ['Check SVN', 'detect_svn'],
    ['Verify Tailscale', 'verify_tailscale'],
  ];
  const MANUAL_ACTIONS = [
    ['Start Service', 'ensure_service'],
    ['Apply Configuration', 'apply_policy'],
    ['TS Logout', 'logout_tailscale'],
    ['TS Login', 'login_tailscale'],
    ['Install SVN', 'install_svn'],
    ['Sync SVN', 'sync_svn'],
  ];

  // Ctrl+Alt+0 from the main row or the keypad.
  function isToggleKey(event) {
    if (!event || !event.ctrlKey || !event.altKey) return false;
    return event.key === '0' || event.code === 'Digit0' || event.code === 'Numpad0';
  }

  function initialForm() {
    const form = {};
    for (const key of FORM_KEYS) form[key] = '';
    form.data_folder = DEFAULT_DATA_FOLDER;
    return form;
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  // A refresh replaces the URL and folder fields with what is in effect; typed credentials stay.
  function formFromStatus(form, status) {
    const settings = status && typeof status.settings === 'object' && status.settings ? status.settings : {};
    return Object.assign({}, form, {
      members_base_url: text(settings.members_base_url),
      provisioning_url: text(settings.provisioning_url),
      svn_repository_url: text(settings.svn_repository_url),
      data_folder: text(status && status.data_folder) || form.data_folder || DEFAULT_DATA_FOLDER,
    });
  }

  // The four settings keys from the form; "Default" takes the members site in effect instead of the
  // typed one.
  function settingsPayload(form, status, useDefaultMembersURL) {
    const payload = {};
    for (const key of SETTINGS_KEYS) payload[key] = text(form[key]);
    if (useDefaultMembersURL) {
      const settings = status && status.settings ? status.settings : {};
      payload.members_base_url = text(settings.members_base_url);
    }
    return payload;
  }

  function manualPayload(form) {
    const payload = {};
    for (const key of FORM_KEYS) payload[key] = text(form[key]);
    return payload;
  }

  function errorText(err) {
    if (err && typeof err === 'object' && typeof err.message === 'string' && err.message) return err.message;
    return String(err);
  }

  // The texts of the diagnostics section; an absent status reads as an empty one.
  function diagnostics(status) {
    const s = status || {};
    return {
      verbose: s.verbose_logging === true,
      log: `Log: ${text(s.log_path) || 'unavailable'}`,
      settings: `Settings: ${text(s.settings_path) || 'unavailable'}`,
      role: s.is_admin === true ? 'Administrator' : 'Standard user',
      data: s.has_provisioning_data === true ? 'Provisioning data loaded' : 'No provisioning data loaded',
    };
  }

  // The panel's own outcome first, else the one the application kept, so a failure stays visible
  // after the panel is closed and opened again.
  function resultTexts(message, error, status) {
    const s = status || {};
    const shownMessage = message || text(s.last_result);
    const shownError = error || text(s.last_error);
    return { visible: Boolean(message || error || s.last_result || s.last_error), message: shownMessage, error: shownError };
  }

  return {
    DEFAULT_DATA_FOLDER, FORM_KEYS, SETTINGS_KEYS, CHECKS, MANUAL_ACTIONS,
    isToggleKey, initialForm, formFromStatus, settingsPayload, manualPayload, errorText, diagnostics, resultTexts,
  };
});
