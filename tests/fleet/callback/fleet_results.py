# Records what a playbook run did into the JSON file $FLEET_RESULTS:
# {"stats": {host: {"changed": n, "failures": n, ...}},
#  "tasks": [{"name": ..., "hosts": {host: result}}]}
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: fleet_results
type: aggregate
short_description: writes the results of a run to $FLEET_RESULTS
description: Used by the fleet tests.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_results'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = []

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append({'name': task.get_name(), 'hosts': {}})

    def record(self, result, **extra):
        entry = dict(result._result)
        entry.update(extra)
        self.tasks[-1]['hosts'][result._host.get_name()] = entry

    def v2_runner_on_ok(self, result):
        self.record(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.record(result, failed=True)

    def v2_runner_on_unreachable(self, result):
        self.record(result, unreachable=True)

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed.keys())
        summary = dict((h, stats.summarize(h)) for h in hosts)
        with open(os.environ['FLEET_RESULTS'], 'w') as f:
            json.dump({'stats': summary, 'tasks': self.tasks}, f)
