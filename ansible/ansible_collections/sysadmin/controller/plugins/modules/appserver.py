#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: appserver
short_description: Switches a controller's application web server on or off
description:
  - Enables or disables the application web server (C(Application64))
    through C(wsadmin).
  - Idempotent on the recorded setting, which the controller's change
    history holds; whether the server runs (returned as I(running)) follows
    when the controller's runtime applies the setting. Where the history
    holds no setting yet, the module makes it (and reports C(changed)).
version_added: 1.0.0
author: SysAdmin developers
options:
  server:
    description: The application web server.
    type: str
    default: Application64
  enabled:
    description: Whether the server should be recorded as enabled.
    type: bool
    required: true
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: Run the application web server
  sysadmin.controller.appserver:
    enabled: true
'''

RETURN = r'''
running:
  description: Whether the controller reported the server as running before the change.
  returned: always
  type: bool
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    Wsadmin, WsadminError, argument_spec,
)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            server=dict(type='str', default='Application64'),
            enabled=dict(type='bool', required=True),
        ),
        supports_check_mode=True,
    )
    params = module.params
    ws = Wsadmin(module)
    try:
        servers = ws.run(['servers'])
        match = [s for s in servers if s['name'].lower() == params['server'].lower()]
        if not match:
            module.fail_json(msg='the controller has no web server %s' % params['server'])
        if not match[0].get('switchable'):
            module.fail_json(msg='the web server %s cannot be switched' % params['server'])
        running = bool(match[0].get('running'))
        # Idempotent on the recorded setting; where the controller holds no
        # record of one yet, the setting is made (and so recorded).
        recorded = match[0].get('recorded')
        current = None if recorded is None else recorded == 'enabled'
        if current == params['enabled']:
            module.exit_json(changed=False, running=running)
        if not module.check_mode:
            ws.run(['enable' if params['enabled'] else 'disable', match[0]['name']])
        module.exit_json(changed=True, running=running,
                         diff=dict(before=dict(enabled=current), after=dict(enabled=params['enabled'])))
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
