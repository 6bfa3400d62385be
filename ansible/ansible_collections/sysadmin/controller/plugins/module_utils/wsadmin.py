# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""Runs wsadmin --json for the collection's modules.

Every call passes the connection options as wsadmin arguments; the password
stays in its file (wsadmin reads it), and secrets a module holds (bundle
passwords, API keys) go to wsadmin on standard input, never on its command
line."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import tempfile
import xml.etree.ElementTree as ET

CONNECTION_SPEC = dict(
    url=dict(type='str'),
    user=dict(type='str', default='admin'),
    password_file=dict(type='path', no_log=False),
    ca_file=dict(type='path'),
    validate_certs=dict(type='bool', default=True),
    wsadmin=dict(type='path', default='wsadmin'),
)

# wsadmin's exit statuses.
EXIT_REFUSED = 1
EXIT_USAGE = 2
EXIT_CONNECT = 3
EXIT_AUTH = 4
EXIT_THROTTLED = 5
EXIT_CONFLICT = 6

WHY = {
    EXIT_REFUSED: 'the controller refused',
    EXIT_USAGE: 'refused before anything was sent',
    EXIT_CONNECT: 'cannot connect to the controller',
    EXIT_AUTH: 'authentication failed',
    EXIT_THROTTLED: 'too many failed logins',
    EXIT_CONFLICT: 'the configuration changed meanwhile',
}


def with_version(args, listing):
    """wsadmin arguments for a configuration change based on the version of
    the listing (vhost list --json) the module read."""
    version = listing.get('version')
    return ['--if-version', version] + list(args) if version else list(args)


def argument_spec(**module_options):
    spec = dict(CONNECTION_SPEC)
    spec.update(module_options)
    return spec


class WsadminError(Exception):
    def __init__(self, rc, message):
        super(WsadminError, self).__init__(message)
        self.rc = rc


class Wsadmin(object):
    def __init__(self, module):
        self.module = module
        params = module.params
        program = params['wsadmin']
        if os.sep not in program:
            found = module.get_bin_path(program)
            if not found:
                module.fail_json(msg='wsadmin not found on PATH; set sysadmin_wsadmin')
            program = found
        for option in ('url', 'password_file'):
            if not params.get(option):
                module.fail_json(msg='%s is not set: give the option or the host variable '
                                     'sysadmin_%s' % (option, option))
        # A task is the confirmation of the destructive commands it runs.
        self.base = [program, '--url', params['url'], '--user', params['user'],
                     '--password-file', params['password_file'], '--quiet', '--yes']
        if params.get('ca_file'):
            self.base += ['--cacert', params['ca_file']]
        if not params['validate_certs']:
            self.base.append('--insecure')

    def run(self, args, data=None, as_json=True):
        """Runs one wsadmin command; returns its parsed JSON output (or its
        text when as_json is false). Raises WsadminError on a failure."""
        cmd = list(self.base)
        if as_json:
            cmd.append('--json')
        cmd += list(args)
        rc, out, err = self.module.run_command(cmd, data=data, binary_data=True,
                                               environ_update={'LC_ALL': 'C.UTF-8'})
        if rc != 0:
            message = (err or out or '').strip()
            if message.startswith('wsadmin: '):
                message = message[len('wsadmin: '):]
            why = WHY.get(rc, 'wsadmin failed (%d)' % rc)
            if rc == EXIT_CONNECT:
                why += ' at %s' % self.module.params['url']
            raise WsadminError(rc, '%s: %s' % (why, message))
        if not as_json:
            return out
        try:
            return json.loads(out) if out.strip() else {}
        except ValueError:
            raise WsadminError(-1, 'wsadmin printed no JSON: %s' % out[:200])

    def fail(self, error, **extra):
        self.module.fail_json(msg=str(error), rc=error.rc, **extra)


# The options of the modules that back up and restore the certificate store.
BUNDLE_SPEC = dict(
    certs=dict(type='bool', default=True),
    auth=dict(type='bool', default=False),
    bundle_password=dict(type='str', no_log=True),
)


def bundle_arguments(params):
    """(parts, key_args, data) for wsadmin's certs commands: the --certs and
    --auth flags, the bundle-password arguments and the password on
    standard input (None without a bundle password)."""
    parts = (['--certs'] if params['certs'] else []) + (['--auth'] if params['auth'] else [])
    password = params['bundle_password']
    if not password:
        return parts, [], None
    return parts, ['--bundle-password-file', '-'], secret_line(password)


def secret_line(text):
    """A secret as wsadmin reads it from a file: its first line."""
    if '\n' in text or '\r' in text:
        raise ValueError('a secret cannot hold a line break')
    return text + '\n'


class TemporaryDirectory(object):
    """A private directory on the control node, removed on exit."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix='sysadmin-')
        return self.path

    def __exit__(self, *exc):
        for root, dirs, files in os.walk(self.path, topdown=False):
            for name in files:
                os.unlink(os.path.join(root, name))
            for name in dirs:
                os.rmdir(os.path.join(root, name))
        os.rmdir(self.path)
        return False


def predicted_documents(document, host_name, host=None):
    """(before, after): the configuration document, and the same with the
    virtual host host_name replaced by host (a dict as `vhost list` gives
    it) or removed when host is None, both in one layout: what a diff shows
    in check mode."""
    try:
        root = ET.fromstring(document.encode('utf-8'))
    except ET.ParseError:
        return document, document
    before = ET.tostring(root, encoding='unicode') + '\n'
    old = None
    for element in root.findall('VirtualHost'):
        if element.get('HostName') == host_name:
            old = element
    position = list(root).index(old) if old is not None else len(root)
    if old is not None:
        root.remove(old)
    if host is not None:
        element = ET.Element('VirtualHost', {
            'HostIP': host.get('address') or '0.0.0.0',
            'HostPort': str(host['port']),
            'HostName': host_name,
        })
        element.text = element.tail = '\n'
        ssl = ET.SubElement(element, 'SSL', {'Enabled': 'true' if host.get('ssl') else 'false'})
        ssl.text = ssl.tail = '\n'
        if host.get('ssl'):
            for tag, path in (('Certificate', host.get('certificate')),
                              ('CertificateKey', host.get('key'))):
                ET.SubElement(ssl, tag, {'Path': path or ''}).tail = '\n'
        root.insert(position, element)
    return before, ET.tostring(root, encoding='unicode') + '\n'
