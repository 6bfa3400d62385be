"""nginx as the peer of scripts/bench.sh's request rows: lays out its folder
from nginx.conf.in beside this file and starts and stops it.

    python3 bench/peers/nginx.py setup DIR PORT TIME_BODY CONFIG_BODY PASSWORD_FILE
        makes DIR (replacing what was there) with nginx.conf for 127.0.0.1:PORT,
        html/time.json and html/config.xml (copies of the two files named),
        and htpasswd: user "admin" with the {SHA} digest of the first line of
        PASSWORD_FILE (the password itself is never written)
    python3 bench/peers/nginx.py port
        prints a free loopback port

DIR's files: nginx.conf, nginx.pid, access.log, error.log, html/, tmp/.
Run as root, the workers run as nobody: DIR and html/ are then readable by
everyone and htpasswd by nobody's group only.
"""

import base64
import grp
import hashlib
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NGINX = os.environ.get("NGINX", "/usr/sbin/nginx")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _fill(template, values):
    for name, value in values.items():
        template = template.replace("@%s@" % name, value)
    left = re.findall(r"@[A-Z_]+@", template)
    if left:
        raise ValueError("unfilled template fields: %s" % ", ".join(left))
    return template


def write_config(folder, port, time_body):
    """Writes folder/nginx.conf for 127.0.0.1:port answering time_body at /time."""
    # The body goes into a single-quoted nginx string: no quote, backslash or
    # variable may end it early or change it.
    if any(c in time_body for c in "'\\$\n"):
        raise ValueError("body cannot be quoted for nginx: %r" % time_body)
    user = ""
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        user = "user nobody %s;" % grp.getgrgid(nobody.pw_gid).gr_name
    with open(os.path.join(HERE, "nginx.conf.in")) as f:
        text = _fill(f.read(), {"USER": user, "DIR": folder, "PORT": str(port), "TIME_BODY": time_body})
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        f.write(text)


def setup(folder, port, time_file, config_file, password_file):
    folder = os.path.abspath(folder)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "html"))
    os.makedirs(os.path.join(folder, "tmp"))
    for d in (folder, os.path.join(folder, "html")):
        os.chmod(d, 0o755)
    shutil.copyfile(time_file, os.path.join(folder, "html", "time.json"))
    shutil.copyfile(config_file, os.path.join(folder, "html", "config.xml"))
    for name in ("time.json", "config.xml"):
        os.chmod(os.path.join(folder, "html", name), 0o644)
    with open(password_file, "rb") as f:
        password = f.readline().rstrip(b"\r\n")
    digest = base64.b64encode(hashlib.sha1(password).digest()).decode()
    htpasswd = os.path.join(folder, "htpasswd")
    fd = os.open(htpasswd, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("admin:{SHA}%s\n" % digest)
    if os.geteuid() == 0:
        os.chown(htpasswd, 0, pwd.getpwnam("nobody").pw_gid)
        os.chmod(htpasswd, 0o640)
    with open(time_file) as f:
        write_config(folder, port, f.read())


def command(folder):
    """The command line that runs nginx on folder in the foreground."""
    return [NGINX, "-p", folder + "/", "-c", os.path.join(folder, "nginx.conf"),
            "-e", os.path.join(folder, "error.log")]


def workers(pid):
    """The PIDs of the processes whose parent is pid (nginx's workers)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if ppid == pid:
            found.append(int(name))
    return found


def wait_answering(proc, port, path, deadline=30.0):
    """Waits until the server of proc answers GET path on port with 200;
    returns the seconds since the call. Raises when proc ends first."""
    began = time.monotonic()
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path, port)).encode()
    while True:
        if proc.poll() is not None:
            raise RuntimeError("%s ended while starting (status %s)" % (proc.args[0], proc.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(request)
                head = s.recv(64)
                if head.startswith(b"HTTP/1.1 200"):
                    return time.monotonic() - began
        except OSError:
            pass
        if time.monotonic() - began > deadline:
            raise RuntimeError("%s did not answer in time" % proc.args[0])
        time.sleep(0.0005)


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "port":
        print(free_port())
    elif len(sys.argv) == 7 and sys.argv[1] == "setup":
        setup(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
