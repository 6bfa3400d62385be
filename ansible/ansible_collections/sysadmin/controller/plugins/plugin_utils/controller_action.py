# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""The action of every module of the collection: fills the connection
options from the host's variables (sysadmin_url, sysadmin_user,
sysadmin_password_file, sysadmin_ca_file, sysadmin_validate_certs,
sysadmin_wsadmin) where the task does not give them, then runs the module."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible.plugins.action import ActionBase
from ansible_collections.sysadmin.controller.plugins.module_utils.wsadmin import EXIT_CONNECT

HOST_VARIABLES = {
    'url': 'sysadmin_url',
    'user': 'sysadmin_user',
    'password_file': 'sysadmin_password_file',
    'ca_file': 'sysadmin_ca_file',
    'validate_certs': 'sysadmin_validate_certs',
    'wsadmin': 'sysadmin_wsadmin',
}


class ControllerAction(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ControllerAction, self).run(tmp, task_vars)
        args = dict(self._task.args)
        for option, variable in HOST_VARIABLES.items():
            if args.get(option) is None and variable in task_vars:
                args[option] = self._templar.template(task_vars[variable])
        missing = [variable for option, variable in HOST_VARIABLES.items()
                   if option in ('url', 'password_file') and args.get(option) is None]
        if missing:
            result.update(failed=True, msg='%s: set the host variables %s (or the options %s)' % (
                task_vars.get('inventory_hostname', 'this host'), ', '.join(missing),
                ', '.join(m[len('sysadmin_'):] for m in missing)))
            return result
        result.update(self._execute_module(module_name=self._task.action, module_args=args,
                                           task_vars=task_vars))
        # The controller cannot be reached, which Ansible reports as
        # unreachable rather than as a failed task.
        # (A non-zero rc would make Ansible mark the task failed again.)
        if result.get('failed') and result.get('rc') == EXIT_CONNECT:
            result.pop('failed')
            result['wsadmin_rc'] = result.pop('rc')
            result['unreachable'] = True
        return result
