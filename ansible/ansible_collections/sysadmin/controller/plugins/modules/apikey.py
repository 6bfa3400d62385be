#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: apikey
short_description: The web-services API key of a controller
description:
  - Sets the controller's API key through C(wsadmin) when it differs from
    I(value). The key is never logged, never shown in a diff and never on
    a command line (C(wsadmin) reads it from standard input).
version_added: 1.0.0
author: SysAdmin developers
options:
  value:
    description: The key, C(FIRST:SECOND:NUMBER).
    type: str
    required: true
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: One API key for the site
  sysadmin.controller.apikey:
    value: "{{ vault_site_api_key }}"
'''

RETURN = r'''
changed:
  description: Whether the key differed and was set.
  returned: always
  type: bool
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    Wsadmin, WsadminError, argument_spec, secret_line,
)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(value=dict(type='str', required=True, no_log=True)),
        supports_check_mode=True,
    )
    ws = Wsadmin(module)
    try:
        value = module.params['value']
        try:
            line = secret_line(value)
        except ValueError as e:
            module.fail_json(msg=str(e))
        if ws.run(['apikey', 'get']).get('key') == value:
            module.exit_json(changed=False)
        if not module.check_mode:
            ws.run(['apikey', 'set', '--key-file', '-'], data=line)
        module.exit_json(changed=True)
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
