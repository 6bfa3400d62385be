#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: history_info
short_description: The change history a controller keeps
description:
  - Returns the records of the controller's change journal, newest first,
    through C(wsadmin history) - who changed what and when - for audits across
    a fleet. With I(sequence), one record with its diffs. Changes nothing.
version_added: 1.1.0
author: SysAdmin developers
options:
  server:
    description: Only the changes of this web server.
    type: str
  service:
    description: Only the changes of this service.
    type: str
  limit:
    description: At most this many records (1-200).
    type: int
    default: 50
  offset:
    description: Skip this many of the newest records.
    type: int
    default: 0
  sequence:
    description: One record, with its INI and document diffs, instead of a list.
    type: int
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: The last ten changes of the System web server
  sysadmin.controller.history_info:
    server: System
    limit: 10
  register: history
'''

RETURN = r'''
total:
  description: How many records match, before I(offset) and I(limit).
  returned: without sequence
  type: int
records:
  description: The records (seq, time, user, command, kind, target, summary, restorable).
  returned: without sequence
  type: list
  elements: dict
record:
  description: The record asked for by I(sequence), with iniDiff and documentDiff for a configuration change.
  returned: with sequence
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    Wsadmin, WsadminError, argument_spec,
)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            server=dict(type='str'),
            service=dict(type='str'),
            limit=dict(type='int', default=50),
            offset=dict(type='int', default=0),
            sequence=dict(type='int'),
        ),
        mutually_exclusive=[('server', 'service')],
        supports_check_mode=True,
    )
    params = module.params
    ws = Wsadmin(module)
    try:
        if params['sequence'] is not None:
            module.exit_json(changed=False,
                             record=ws.run(['history', 'show', str(params['sequence'])]))
        args = ['history']
        if params['server']:
            args.append(params['server'])
        if params['service']:
            args += ['--service', params['service']]
        args += ['--limit', str(params['limit']), '--offset', str(params['offset'])]
        page = ws.run(args)
        module.exit_json(changed=False, total=page.get('total', 0),
                         records=page.get('records', []))
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
