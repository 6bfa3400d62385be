#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: certs_restore
short_description: Restores a controller's certificate store from a backup
description:
  - Restores a backup made by C(certs_backup) or C(wsadmin certs backup)
    onto a controller through C(wsadmin certs restore).
  - First takes a backup of the controller's store as it is now and
    compares both through C(wsadmin certs inspect); C(changed), and the
    restore, only when a store file's SHA-256 (or the authentication data)
    differs.
version_added: 1.0.0
author: SysAdmin developers
options:
  src:
    description: The backup file on the control node.
    type: path
    required: true
  certs:
    description: Whether the certificate files are restored.
    type: bool
    default: true
  auth:
    description: Whether the authentication data is restored.
    type: bool
    default: false
  bundle_password:
    description: The backup's bundle password, when it has one. Never logged.
    type: str
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: Put one controller's store back
  sysadmin.controller.certs_restore:
    src: "/srv/backups/{{ inventory_hostname }}/store.backup"
    bundle_password: "{{ vault_bundle_password }}"
'''

RETURN = r'''
differing:
  description: The store files whose SHA-256 differed (or that were missing) before the restore.
  returned: always
  type: list
  elements: str
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    BUNDLE_SPEC, TemporaryDirectory, Wsadmin, WsadminError, argument_spec, bundle_arguments,
)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            src=dict(type='path', required=True),
            **BUNDLE_SPEC
        ),
        supports_check_mode=True,
    )
    params = module.params
    if not params['certs'] and not params['auth']:
        module.fail_json(msg='restore certs, auth or both')
    ws = Wsadmin(module)
    parts, key_args, data = bundle_arguments(params)
    try:
        wanted = ws.run(['certs', 'inspect', params['src']] + key_args, data=data)
        with TemporaryDirectory() as tmp:
            current_file = os.path.join(tmp, 'current')
            ws.run(['certs', 'backup', '-o', current_file, '--login-key'] + parts)
            current = ws.run(['certs', 'inspect', current_file])
        have = dict((f['name'], f['sha256']) for f in current.get('files', []))
        differing = []
        if params['certs']:
            differing = sorted(f['name'] for f in wanted.get('files', [])
                               if have.get(f['name']) != f['sha256'])
        auth_differs = params['auth'] and wanted.get('auth_objects') != current.get('auth_objects')
        changed = bool(differing) or bool(auth_differs)
        if changed and not module.check_mode:
            ws.run(['certs', 'restore', params['src']] + parts + key_args, data=data)
        result = dict(changed=changed, differing=differing)
        if changed:
            sums = dict((f['name'], f['sha256']) for f in wanted.get('files', []))
            result['diff'] = dict(
                before=''.join('%s %s\n' % (n, have.get(n, 'missing')) for n in differing) +
                ('auth data %s\n' % current.get('auth_objects') if auth_differs else ''),
                after=''.join('%s %s\n' % (n, sums[n]) for n in differing) +
                ('auth data %s\n' % wanted.get('auth_objects') if auth_differs else ''))
        module.exit_json(**result)
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
