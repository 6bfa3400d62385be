"""End-to-end harness: a fresh system root and a running wshost.

    from harness import Host
    with Host(allow_anonymous=False, args=[], setup=None, tls=False) as h:
        status, headers, body = h.request("GET", "/SysAdmin/GetServerTime")
        h.log()      # wshost's stderr so far

Host() makes a system root in a temporary directory with
scripts/make-sysroot.sh (admin password known to the test: h.user,
h.password), lets setup(root) change it, then starts build/bin/wshost on
127.0.0.1 with a free port (h.url, h.port). tls=True serves HTTPS with the
system root's sample certificate (h.cafile; h.request still speaks plain
HTTP, so use ssl directly). preexec runs in the child before wshost starts
(resource limits). On exit wshost gets SIGTERM; the
block fails when wshost does not exit with status 0 in time. After
h.stop(signal.SIGKILL), h.launch() starts wshost again on the same root.

The build and the checkout come from ZORV_BUILD_DIR and ZORV_SOURCE_DIR
(CTest sets both); without them the checkout is the one this file lives in
and the build is its build/. ZORV_EMULATOR (words, e.g. "qemu-arm -L /"; a
cross build's CTest sets it) runs wshost, and make-sysroot.sh's tools, under
a user-mode emulator; this side stays native.
"""

import base64
import contextlib
import http.client
import os
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time

SOURCE_DIR = os.environ.get(
    "ZORV_SOURCE_DIR",
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("ZORV_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
WSHOST = os.path.join(BUILD_DIR, "bin", "wshost")
MAKE_SYSROOT = os.path.join(SOURCE_DIR, "scripts", "make-sysroot.sh")
EMULATOR = shlex.split(os.environ.get("ZORV_EMULATOR", ""))

# Sanitizer builds start slowly; these are generous on purpose.
START_TIMEOUT = 60.0
STOP_TIMEOUT = 60.0
REQUEST_TIMEOUT = 60.0


@contextlib.contextmanager
def refusing_port():
    """A loopback port that refuses connections while the context lasts:
    bound but never listening, so no other program can take it (a fixed
    port such as 1 may have a listener on a shared machine)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.bind(("127.0.0.1", 0))
        yield sock.getsockname()[1]
    finally:
        sock.close()


def wait_for_port_file(proc, port_file, exited, late):
    """The port a wshost started with --port-file writes once it listens
    (the handshake); raises exited() when proc ends first, late() after
    START_TIMEOUT."""
    deadline = time.monotonic() + START_TIMEOUT
    while True:
        if proc.poll() is not None:
            raise exited()
        text = ""
        if os.path.exists(port_file):
            with open(port_file) as f:
                text = f.read()
        if text.endswith("\n") and text.strip().isdigit():
            return int(text)
        if time.monotonic() > deadline:
            raise late()
        time.sleep(0.05)


class HostError(AssertionError):
    pass


def error_body(status, headers):
    """The body wshost gives a reply of status >= 400 that the plug-in left
    empty: its Reason-Phrase text (or the standard phrase) and a line feed."""
    reason = headers.get("reason-phrase") or http.client.responses.get(status, "")
    return (reason + "\n").encode("utf-8")


def make_sysroot(root, password_file=None, install_dir=None):
    """Runs make-sysroot.sh for root (which must not exist), from the
    install tree install_dir or else from this build."""
    cmd = [MAKE_SYSROOT, root]
    cmd += ["--install", install_dir] if install_dir else ["--build", BUILD_DIR]
    if password_file:
        cmd += ["--admin-password-file", password_file]
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise HostError("make-sysroot.sh failed (%d):\n%s"
                        % (done.returncode, done.stdout.decode(errors="replace")))


class Host:
    def __init__(self, allow_anonymous=False, args=None, setup=None, tls=False, preexec=None,
                 install_dir=None):
        """install_dir: an install tree to take the root and wshost from
        instead of this build."""
        self.allow_anonymous = allow_anonymous
        self.install_dir = install_dir
        self.tls = tls
        self.preexec = preexec
        self.cafile = None
        self.args = list(args or [])
        self.setup = setup
        self.user = "admin"
        self.password = "pw-" + secrets.token_urlsafe(12)
        self.tmp = None
        self.root = None
        self.port = None
        self.url = None
        self.proc = None
        self.returncode = None
        self._log_path = None
        self._log_text = ""

    # -- lifecycle ---------------------------------------------------------

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="zorv-e2e-")
        try:
            self._start()
        except BaseException:
            self._kill()
            shutil.rmtree(self.tmp, ignore_errors=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            code = self.stop()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)
        if exc_type is None and code != 0:
            raise HostError("wshost exited with %r; log:\n%s" % (code, self._log_text))
        return False

    def _start(self):
        password_file = os.path.join(self.tmp, "admin.password")
        fd = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(self.password + "\n")
        self.root = os.path.join(self.tmp, "root")
        make_sysroot(self.root, password_file, self.install_dir)
        if self.setup is not None:
            self.setup(self.root)
        self._launch()

    def launch(self):
        """Starts wshost again on the same system root after stop() (its log
        goes on in the same file)."""
        self.returncode = None
        self._launch()

    def _launch(self):
        port_file = os.path.join(self.tmp, "port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self._log_path = os.path.join(self.tmp, "wshost.log")
        wshost = os.path.join(self.install_dir, "bin", "wshost") if self.install_dir else WSHOST
        cmd = EMULATOR + [wshost, "--sysroot", self.root, "--listen", "127.0.0.1:0",
               "--port-file", port_file]
        if self.allow_anonymous:
            cmd.append("--allow-anonymous")
        if self.tls:
            certs = os.path.join(self.root, "var/local/pellar/certstore/server_certs")
            self.cafile = os.path.join(certs, "server.cer")
            cmd += ["--tls-cert", self.cafile, "--tls-key", os.path.join(certs, "server.key")]
        cmd += self.args
        self._log_file = open(self._log_path, "ab")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                     stdout=self._log_file, stderr=subprocess.STDOUT,
                                     preexec_fn=self.preexec)
        self.port = wait_for_port_file(
            self.proc, port_file,
            lambda: HostError("wshost exited with %d before listening; log:\n%s"
                              % (self.proc.returncode, self.log())),
            lambda: HostError("wshost did not write its port file; log:\n%s" % self.log()))
        self.url = "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.port)

    def stop(self, sig=signal.SIGTERM):
        """Sends sig to wshost and waits; returns its exit status."""
        if self.proc is None:
            return self.returncode
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                self.returncode = "timeout"
        if self.returncode is None:
            self.returncode = self.proc.returncode
        self._log_file.close()
        self._log_text = self.log()
        self.proc = None
        return self.returncode

    def _kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc is not None:
            self._log_file.close()
        self.proc = None

    # -- use ---------------------------------------------------------------

    def log(self):
        """wshost's standard error (and output) so far, as text."""
        if self._log_path is None or not os.path.exists(self._log_path):
            return ""
        with open(self._log_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def wait_for_log_line(self, line, count=1):
        """Waits until wshost has logged line (a whole line) count times.

        The deadline only bounds a host that never logs it."""
        deadline = time.monotonic() + START_TIMEOUT
        while self.log().splitlines().count(line) < count:
            if self.proc is None or self.proc.poll() is not None:
                raise HostError("wshost ended before logging %r; log:\n%s" % (line, self.log()))
            if time.monotonic() > deadline:
                raise HostError("wshost did not log %r; log:\n%s" % (line, self.log()))
            time.sleep(0.05)

    def request(self, method, path, body=None, headers=None, auth=True):
        """One HTTP request on a fresh connection.

        auth=True: Basic as the admin; None (or False): no credentials;
        (user, password): Basic with those. body: bytes or str.
        Returns (status, headers with lower-case names, body bytes).
        """
        hdrs = dict(headers or {})
        if auth is True:
            auth = (self.user, self.password)
        if auth:
            token = base64.b64encode(("%s:%s" % auth).encode("utf-8")).decode("ascii")
            hdrs["Authorization"] = "Basic " + token
        if isinstance(body, str):
            body = body.encode("utf-8")
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=REQUEST_TIMEOUT)
        try:
            conn.request(method, path, body=body, headers=hdrs)
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, data
        finally:
            conn.close()
