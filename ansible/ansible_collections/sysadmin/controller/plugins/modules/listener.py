#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: listener
short_description: The default listener of a controller's web server
description:
  - Sets the port and the enabled state of a web server's default listener
    through C(wsadmin); C(changed) only when either differs. Supports check
    mode and diff mode.
version_added: 1.0.0
author: SysAdmin developers
options:
  server:
    description: The web server, C(System) or C(Application64).
    type: str
    required: true
  port:
    description: The port, 1 to 65535; the current one when not given.
    type: int
  enabled:
    description: Whether the listener is enabled; the current state when not given.
    type: bool
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: The application web server listens on 8080
  sysadmin.controller.listener:
    server: Application64
    port: 8080
    enabled: true
'''

RETURN = r'''
listener:
  description: The listener afterwards.
  returned: always
  type: dict
  sample: {"port": 8080, "enabled": true}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    Wsadmin, WsadminError, argument_spec, with_version,
)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            server=dict(type='str', required=True),
            port=dict(type='int'),
            enabled=dict(type='bool'),
        ),
        required_one_of=[('port', 'enabled')],
        supports_check_mode=True,
    )
    params = module.params
    ws = Wsadmin(module)
    try:
        listing = ws.run(['vhost', 'list', params['server']])
        current = listing.get('listener') or {}
        target = dict(current)
        if params['port'] is not None:
            target['port'] = params['port']
        if params['enabled'] is not None:
            target['enabled'] = params['enabled']
        if target.get('port') is None:
            module.fail_json(msg='the server has no listener yet: give the port')
        if target == current:
            module.exit_json(changed=False, listener=current)
        result = dict(changed=True, listener=target)
        if module._diff:
            result['diff'] = dict(before=current, after=target)
        if not module.check_mode:
            ws.run(with_version(['listener', 'set', params['server'], '--port', str(target['port']),
                                 '--enabled' if target.get('enabled', True) else '--disabled'],
                                listing))
        module.exit_json(**result)
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
