#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: certs_backup
short_description: Backs up a controller's certificate store into a file
description:
  - Saves the certificate store and/or the authentication data of a
    controller into I(dest) on the control node through C(wsadmin certs
    backup).
  - C(changed) only when I(dest) did not exist or its contents (each file's
    SHA-256, and the authentication data) differ from the controller's now;
    an unchanged store leaves I(dest) as it was.
version_added: 1.0.0
author: SysAdmin developers
options:
  dest:
    description: The backup file on the control node (written with mode 0600).
    type: path
    required: true
  certs:
    description: Whether the certificate files are saved.
    type: bool
    default: true
  auth:
    description: Whether the authentication data is saved.
    type: bool
    default: false
  bundle_password:
    description:
      - Keys the backup by this password, so that it can be restored after the
        login password changes. Without it the backup is keyed by the login
        password. Never logged; passed to C(wsadmin) on standard input.
    type: str
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: Nightly backup, one folder per controller
  sysadmin.controller.certs_backup:
    dest: "/srv/backups/{{ inventory_hostname }}/store.backup"
    certs: true
    auth: true
    bundle_password: "{{ vault_bundle_password }}"
'''

RETURN = r'''
files:
  description: The backed-up store files with size and SHA-256.
  returned: always
  type: list
  elements: dict
'''

import os
import shutil

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    BUNDLE_SPEC, TemporaryDirectory, Wsadmin, WsadminError, argument_spec, bundle_arguments,
)


def contents(inspection):
    """What a backup holds, for comparison: the store files and the sizes of
    the authentication data blocks."""
    files = sorted((f['name'], f['sha256']) for f in inspection.get('files', []))
    return files, inspection.get('auth_objects', [])


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            dest=dict(type='path', required=True),
            **BUNDLE_SPEC
        ),
        supports_check_mode=True,
    )
    params = module.params
    if not params['certs'] and not params['auth']:
        module.fail_json(msg='back up certs, auth or both')
    ws = Wsadmin(module)
    parts, key_args, data = bundle_arguments(params)
    try:
        with TemporaryDirectory() as tmp:
            fresh = os.path.join(tmp, 'backup')
            ws.run(['certs', 'backup', '-o', fresh] + parts + (key_args or ['--login-key']),
                   data=data)
            now = ws.run(['certs', 'inspect', fresh] + key_args, data=data)
            changed = True
            before = None
            if os.path.exists(params['dest']):
                try:
                    before = ws.run(['certs', 'inspect', params['dest']] + key_args, data=data)
                    changed = contents(before) != contents(now)
                except WsadminError:
                    changed = True  # a file that does not open under this key is replaced
            if changed and not module.check_mode:
                folder = os.path.dirname(os.path.abspath(params['dest']))
                try:
                    os.makedirs(folder, 0o700)
                except OSError:
                    # Runs for other controllers may make it at the same time.
                    if not os.path.isdir(folder):
                        raise
                staged = params['dest'] + '.partial'
                shutil.copyfile(fresh, staged)
                os.chmod(staged, 0o600)
                os.rename(staged, params['dest'])
        result = dict(changed=changed, files=now.get('files', []))
        if changed:
            listing = lambda inspection: ''.join(
                '%s %s\n' % (name, digest) for name, digest in contents(inspection)[0])
            result['diff'] = dict(before=listing(before) if before else '',
                                  after=listing(now))
        module.exit_json(**result)
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
