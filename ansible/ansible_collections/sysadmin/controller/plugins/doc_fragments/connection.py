# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r'''
options:
  url:
    description:
      - The controller's base URL, C(https://) or C(http://).
      - Taken from the host variable C(sysadmin_url) when not given.
    type: str
    required: false
  user:
    description:
      - The user to log in as; from C(sysadmin_user) when not given.
    type: str
    default: admin
  password_file:
    description:
      - A file on the control node whose first line is the user's password;
        from C(sysadmin_password_file) when not given.
      - The password itself is never a module argument and never on a
        command line.
    type: path
    required: false
  ca_file:
    description:
      - CA certificates to check an C(https://) controller against, instead
        of the system's; from C(sysadmin_ca_file) when not given.
    type: path
  validate_certs:
    description:
      - Whether the controller's certificate is checked. C(false) only when
        named so; from C(sysadmin_validate_certs) when not given.
    type: bool
    default: true
  wsadmin:
    description:
      - The wsadmin program on the control node; from C(sysadmin_wsadmin)
        when not given, else C(wsadmin) on C(PATH).
    type: path
    default: wsadmin
notes:
  - "The modules run on the control node (C(connection: local) or
    C(delegate_to: localhost)) and speak to each controller over HTTP(S)."
'''
