#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: vhost
short_description: A virtual host of a controller's web server
description:
  - Adds, changes or removes one virtual host of a web server of a SysAdmin
    controller, through C(wsadmin).
  - Reports C(changed) only when the controller's configuration changed;
    supports check mode and diff mode (the configuration document before
    and after).
version_added: 1.0.0
author: SysAdmin developers
options:
  server:
    description: The web server, C(System) or C(Application64).
    type: str
    required: true
  name:
    description: The virtual host's name.
    type: str
    required: true
  state:
    description: Whether the host is there.
    type: str
    choices: [present, absent]
    default: present
  port:
    description:
      - The port, 1 to 65535. Needed when the host is added.
    type: int
  ip:
    description: The address to listen on (C(0.0.0.0) when a host is added without one).
    type: str
  ssl:
    description: Whether the host serves SSL (then I(cert) and I(key) are needed).
    type: bool
  cert:
    description: The certificate's path on the controller.
    type: str
  key:
    description: The key's path on the controller.
    type: str
extends_documentation_fragment:
  - sysadmin.controller.connection
'''

EXAMPLES = r'''
- name: An SSL virtual host on every controller
  sysadmin.controller.vhost:
    server: System
    name: portal
    port: 9443
    ssl: true
    cert: /var/local/pellar/certstore/server_certs/server.cer
    key: /var/local/pellar/certstore/server_certs/server.key

- name: Remove it again
  sysadmin.controller.vhost:
    server: System
    name: portal
    state: absent
'''

RETURN = r'''
host:
  description: The host as the controller holds it afterwards (null when absent).
  returned: always
  type: dict
  sample: {"name": "portal", "address": "0.0.0.0", "port": 9443, "ssl": true,
           "certificate": "/c.cer", "key": "/c.key"}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import (
    Wsadmin, WsadminError, argument_spec, predicted_documents, with_version,
)

FIELDS = (('port', 'port'), ('ip', 'address'), ('ssl', 'ssl'), ('cert', 'certificate'),
          ('key', 'key'))


def find(listing, name):
    for host in listing.get('hosts', []):
        if host['name'] == name:
            return host
    return None


def wanted(params, current):
    """The host as it should be: current, with every given field applied."""
    host = dict(current or {'name': params['name'], 'address': None, 'port': None,
                            'ssl': False, 'certificate': None, 'key': None})
    for option, field in FIELDS:
        if params[option] is not None:
            host[field] = params[option]
    if not host['ssl']:
        host['certificate'] = current['certificate'] if current else None
        host['key'] = current['key'] if current else None
    return host


def command(params, current, target):
    """The wsadmin arguments that turn current into target, or None."""
    server, name = params['server'], params['name']
    if params['state'] == 'absent':
        return ['vhost', 'remove', server, name] if current else None
    if current is None:
        args = ['vhost', 'add', server, name, '--port', str(target['port'])]
        if target['address']:
            args += ['--ip', target['address']]
        if target['ssl']:
            args += ['--ssl', '--cert', target['certificate'] or '', '--key', target['key'] or '']
        return args
    args = ['vhost', 'set', server, name]
    if target['port'] != current['port']:
        args += ['--port', str(target['port'])]
    if target['address'] != current['address']:
        args += ['--ip', target['address']]
    if target['ssl'] != current['ssl']:
        args.append('--ssl' if target['ssl'] else '--no-ssl')
    if target['ssl'] and target['certificate'] != current['certificate']:
        args += ['--cert', target['certificate']]
    if target['ssl'] and target['key'] != current['key']:
        args += ['--key', target['key']]
    return args if len(args) > 4 else None


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(
            server=dict(type='str', required=True),
            name=dict(type='str', required=True),
            state=dict(type='str', choices=['present', 'absent'], default='present'),
            port=dict(type='int'),
            ip=dict(type='str'),
            ssl=dict(type='bool'),
            cert=dict(type='str'),
            key=dict(type='str'),
        ),
        supports_check_mode=True,
    )
    params = module.params
    ws = Wsadmin(module)
    try:
        listing = ws.run(['vhost', 'list', params['server']])
        current = find(listing, params['name'])
        target = None if params['state'] == 'absent' else wanted(params, current)
        if target is not None and current is None and target['port'] is None:
            module.fail_json(msg='port is needed to add the host %s' % params['name'])
        if target is not None and target['ssl'] and not (target['certificate'] and target['key']):
            module.fail_json(msg='ssl needs both cert and key')
        args = command(params, current, target)
        if args is None:
            module.exit_json(changed=False, host=current)
        result = dict(changed=True, host=target)
        if module.check_mode:
            if module._diff:
                document = ws.run(['config', 'get', params['server']], as_json=False)
                before, after = predicted_documents(document, params['name'], target)
                result['diff'] = dict(before=before, after=after)
            module.exit_json(**result)
        before = ws.run(['config', 'get', params['server']], as_json=False) if module._diff else None
        # Based on the version read: a change made meanwhile fails the task
        # (exit 6) instead of being overwritten.
        ws.run(with_version(args, listing))
        result['host'] = find(ws.run(['vhost', 'list', params['server']]), params['name'])
        if module._diff:
            result['diff'] = dict(before=before,
                                  after=ws.run(['config', 'get', params['server']], as_json=False))
        module.exit_json(**result)
    except WsadminError as e:
        ws.fail(e)


if __name__ == '__main__':
    main()
