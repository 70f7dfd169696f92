import { test } from 'node:test';
import assert from 'node:assert/strict';
import admin from '../../frontend/admin-logic.js';

test('Ctrl+Alt+0 from either key row toggles the panel, nothing else does', () => {
  const table = [
    [{ ctrlKey: true, altKey: true, key: '0', code: 'Digit0' }, true],
    [{ ctrlKey: true, altKey: true, key: 'Insert', code: 'Numpad0' }, true],
    [{ ctrlKey: true, altKey: true, key: '=', code: 'Digit0' }, true], // another layout's character on that key
    [{ ctrlKey: true, altKey: false, key: '0', code: 'Digit0' }, false],
    [{ ctrlKey: false, altKey: true, key: '0', code: 'Digit0' }, false],
    [{ ctrlKey: true, altKey: true, key: '9', code: 'Digit9' }, false],
    [null, false],
  ];
  for (const [event, want] of table) assert.equal(admin.isToggleKey(event), want, JSON.stringify(event));
});

test('a status refresh replaces URL and folder fields and keeps typed credentials', () => {
  const typed = Object.assign(admin.initialForm(), {
    members_base_url: 'typed', svn_username: 'ana', svn_password: 'pw', headscale_key: 'k', data_folder: 'D:\\Mine',
  });
  const table = [
    [{ settings: { members_base_url: 'https://m', provisioning_url: 'https://m/connect_app/', svn_repository_url: 'https://s' },
      data_folder: 'E:\\Kelvo' },
    { members_base_url: 'https://m', provisioning_url: 'https://m/connect_app/', svn_repository_url: 'https://s', data_folder: 'E:\\Kelvo' }],
    [{ data_folder: '' }, { members_base_url: '', provisioning_url: '', svn_repository_url: '', data_folder: 'D:\\Mine' }],
    [{ settings: null }, { members_base_url: '', provisioning_url: '', svn_repository_url: '', data_folder: 'D:\\Mine' }],
  ];
  for (const [status, want] of table) {
    const form = admin.formFromStatus(typed, status);
    assert.deepEqual(form, Object.assign({}, typed, want));
  }
  assert.equal(admin.formFromStatus(Object.assign(admin.initialForm(), { data_folder: '' }), {}).data_folder, 'C:\\Kelvorn');
});

test('settings payload: four keys; "Default" takes the members site in effect', () => {
  const form = Object.assign(admin.initialForm(), { members_base_url: 'typed', provisioning_url: 'p', svn_username: 'ana' });
  const status = { settings: { members_base_url: 'https://effective' } };
  assert.deepEqual(admin.settingsPayload(form, status, false),
    { members_base_url: 'typed', provisioning_url: 'p', svn_repository_url: '', data_folder: 'C:\\Kelvorn' });
  assert.deepEqual(admin.settingsPayload(form, status, true).members_base_url, 'https://effective');
  assert.deepEqual(admin.settingsPayload(form, null, true).members_base_url, '');
  assert.deepEqual(Object.keys(admin.manualPayload(form)), admin.FORM_KEYS);
});

test('texts of the diagnostics and the result section', () => {
  assert.deepEqual(admin.diagnostics(null), {
    verbose: false, log: 'Log: unavailable', settings: 'Settings: unavailable', role: 'Standard user', data: 'No provisioning data loaded',
  });
  assert.deepEqual(admin.diagnostics({ verbose_logging: true, log_path: 'C:\\l', settings_path: 'C:\\s', is_admin: true, has_provisioning_data: true }), {
    verbose: true, log: 'Log: C:\\l', settings: 'Settings: C:\\s', role: 'Administrator', data: 'Provisioning data loaded',
  });
  const table = [
    ['', '', {}, { visible: false, message: '', error: '' }],
    ['', '', { last_error: 'kept failure' }, { visible: true, message: '', error: 'kept failure' }],
    ['done', '', { last_error: 'older' }, { visible: true, message: 'done', error: 'older' }],
    ['', 'mine', { last_result: 'theirs' }, { visible: true, message: 'theirs', error: 'mine' }],
  ];
  for (const [message, error, status, want] of table) assert.deepEqual(admin.resultTexts(message, error, status), want);
  assert.equal(admin.errorText('plain text'), 'plain text');
  assert.equal(admin.errorText(new Error('with message')), 'with message');
});
