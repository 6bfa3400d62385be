#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: controller_service
short_description: A web service deployed on a controller
description:
  - Pauses, resumes, resets or deletes a deployed web service through
    C(wsadmin). C(paused), C(running) and C(absent) change only what
    differs; C(reset) always resets, so it always reports C(changed).
version_added: 1.0.0
author: SysAdmin developers
options:
  name:
    description: The service's name.
    type: str
    required: true
  state:
    description: What the service should be.
    type: str
    choices: [paused, running, reset, absent]
    required: true
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: Pause the data logger during the change
  sysadmin.controller.controller_service:
    name: DataLogger
    state: paused
'''

RETURN = r'''
status:
  description: The service's status before the change ("" when it is not deployed).
  returned: always
  type: str
  sample: Running
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    EXIT_REFUSED, Wsadmin, WsadminError, argument_spec,
)

VERBS = {'paused': ('Paused', 'pause'), 'running': ('Running', 'resume')}


def status_of(ws, name):
    try:
        return ws.run(['services', 'status', name]).get('status') or ''
    except WsadminError as e:
        if e.rc == EXIT_REFUSED and 'not found' in str(e).lower():
            return ''
        raise


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            name=dict(type='str', required=True),
            state=dict(type='str', required=True, choices=['paused', 'running', 'reset', 'absent']),
        ),
        supports_check_mode=True,
    )
    name, state = module.params['name'], module.params['state']
    ws = Wsadmin(module)
    try:
        status = status_of(ws, name)
        if state == 'absent':
            if not status:
                module.exit_json(changed=False, status=status)
            args = ['services', 'delete', name]
        elif not status:
            module.fail_json(msg='the controller has no service %s' % name, status=status)
        elif state == 'reset':
            args = ['services', 'reset', name]
        else:
            wanted, verb = VERBS[state]
            if status == wanted:
                module.exit_json(changed=False, status=status)
            args = ['services', verb, name]
        # The status afterwards: predicted in check mode, read after a real
        # run, so that both return the same.
        predicted = '' if state == 'absent' else (status if state == 'reset' else VERBS[state][0])
        if not module.check_mode:
            ws.run(args)
            predicted = status_of(ws, name)
        module.exit_json(changed=True, status=predicted,
                         diff=dict(before='%s: %s\n' % (name, status or 'absent'),
                                   after='%s: %s\n' % (name, predicted or 'absent')))
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
