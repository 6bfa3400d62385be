#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: controller_info
short_description: What a controller holds
description:
  - Reads a controller's web servers with their virtual hosts and listeners,
    its services with their status, its clock offset from the control node
    and whether its SSL administration service is installed, through
    C(wsadmin). Changes nothing.
  - Returns it as C(controller); the fact C(sysadmin_facts) holds the same
    for playbooks written for this module's old name C(facts).
version_added: 1.0.0
author: SysAdmin developers
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: Read the controller
  sysadmin.controller.controller_info:
  register: info

- name: Controllers whose clock is off by more than a minute
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }} is {{ sysadmin_facts.clock_offset }} s off"
  when: sysadmin_facts.clock_offset | abs > 60
'''

RETURN = r'''
controller:
  description: As C(sysadmin_facts) below.
  returned: always
  type: dict
ansible_facts:
  description: The facts.
  returned: always
  type: dict
  contains:
    sysadmin_facts:
      description: servers (name, running, recorded, switchable, listener, hosts), services (name, status),
        clock_offset (seconds, controller minus control node), server_time, ssl_installed.
      type: dict
      returned: always
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    Wsadmin, WsadminError, argument_spec,
)


def main():
    module = AnsibleModule(argument_spec=argument_spec(), supports_check_mode=True)
    ws = Wsadmin(module)
    try:
        servers = []
        for server in ws.run(['servers']):
            listing = ws.run(['vhost', 'list', server['name']])
            entry = dict(server)
            entry['listener'] = listing.get('listener')
            entry['hosts'] = listing.get('hosts', [])
            servers.append(entry)
        clock = ws.run(['time'])
        facts = dict(
            servers=servers,
            services=ws.run(['services', 'list']),
            clock_offset=clock.get('offset'),
            server_time=clock.get('server_time'),
            ssl_installed=bool(ws.run(['ssl-installed']).get('installed')),
        )
        module.exit_json(changed=False, controller=facts, ansible_facts=dict(sysadmin_facts=facts))
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
