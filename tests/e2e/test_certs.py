"""Certificate store export and import through wshost, checked with an
independent client written from the bundle's byte layout:

  envelope  = IV (16) || AES-192-CBC(key, IV, container + PKCS #7 padding)
  key       = PBKDF2-HMAC-SHA1(password, salt, 1000 iterations, 24 bytes)
  container = B (u32 LE, room decompression needs) || zlib(payload)
  payload   = version u16 | count u32 | count x (name: u32 N + UTF-8,
              fraction u64, seconds s64 since 1904, D u32, D bytes)
              | up to three object blocks (u64 L, L bytes)

Without "k" the password is the user's secret (the login password) and the
salt the one of the user's stored hash (GET /login tells it)."""

import base64
import glob
import json
import os
import shutil
import signal
import stat
import struct
import unittest
import urllib.parse
import zlib

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

from harness import Host, error_body

EPOCH_1904 = 2082844800
MAX_ROOM = 10485760
STORE = os.path.join("var", "local", "pellar", "certstore", "server_certs")
AUTH_DATA = os.path.join("usr", "local", "pellar", "share", "ZorvAuth", "data")
AUTH_FILES = ("users.ini", "groups.ini", "permissions.ini")
FATAL = "Internal server error. Result 11. Message: Fatal error"
AUTH_ERROR = "Internal server error. Result 12. Message: Authentication library error"
BAD_OPTIONS = "Internal server error. Result 13. Message: Invalid options set in request"
NO_DATA = "Internal server error. Result 15. Message: No data"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}


# -- the envelope ------------------------------------------------------------

def derive(password, salt):
    return PBKDF2HMAC(algorithm=hashes.SHA1(), length=24, salt=salt,
                      iterations=1000).derive(password)


def seal(password, salt, plain):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    enc = Cipher(algorithms.AES(derive(password, salt)), modes.CBC(iv)).encryptor()
    return iv + enc.update(padded) + enc.finalize()


def seal_that_fails_under(other, password, salt, plain):
    """plain sealed under password, in a form that does not open under other
    either: about one CBC seal in 256 happens to unpad under another key."""
    while True:
        sealed = seal(password, salt, plain)
        try:
            unseal(other, salt, sealed)
        except ValueError:
            return sealed


def unseal(password, salt, envelope):
    assert len(envelope) >= 32 and len(envelope) % 16 == 0, len(envelope)
    dec = Cipher(algorithms.AES(derive(password, salt)),
                 modes.CBC(envelope[:16])).decryptor()
    padded = dec.update(envelope[16:]) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


# -- the bundle ----------------------------------------------------------------

def pack_payload(files, objects=(), version=256, count=None):
    """files: (name bytes or str, seconds since 1904, data); objects: bytes."""
    out = [struct.pack("<HI", version, len(files) if count is None else count)]
    for name, seconds, data in files:
        if isinstance(name, str):
            name = name.encode("utf-8")
        out.append(struct.pack("<I", len(name)) + name)
        out.append(struct.pack("<Qq", 0, seconds))
        out.append(struct.pack("<I", len(data)) + data)
    for block in objects:
        out.append(struct.pack("<Q", len(block)) + block)
    return b"".join(out)


def pack_container(payload, room=None):
    if room is None:
        s = len(payload)
        room = s + s // 4096 + s // 16384 + 11
    return struct.pack("<I", room) + zlib.compress(payload)


def unpack_container(container):
    (room,) = struct.unpack_from("<I", container)
    payload = zlib.decompress(container[4:])
    assert room >= len(payload) and room <= MAX_ROOM, (room, len(payload))
    return room, payload


def unpack_payload(payload):
    version, count = struct.unpack_from("<HI", payload)
    pos = 6
    files = []
    for _ in range(count):
        (n,) = struct.unpack_from("<I", payload, pos)
        name = payload[pos + 4:pos + 4 + n].decode("utf-8")
        pos += 4 + n
        fraction, seconds, length = struct.unpack_from("<QqI", payload, pos)
        pos += 20
        files.append((name, fraction, seconds, payload[pos:pos + length]))
        pos += length
    objects = []
    while pos < len(payload) and len(objects) < 3:
        (length,) = struct.unpack_from("<Q", payload, pos)
        objects.append(payload[pos + 8:pos + 8 + length])
        pos += 8 + length
    assert pos == len(payload), (pos, len(payload))
    return version, files, objects


def auth_block(kind, data):
    # The stand-in library writes a four-byte tag, then the file's bytes.
    return b"ZAD" + bytes([kind]) + data


# -- helpers -------------------------------------------------------------------

def b64(data):
    return base64.urlsafe_b64encode(data).decode("ascii")


def form(**fields):
    return urllib.parse.urlencode(fields)


def hash_salt(h):
    status, _, body = h.request("GET", "/login")
    assert status == 200, status
    return base64.b64decode(json.loads(body)["salt"])


def store_files(root):
    """The store as the export lists it: *.key, then *.cer, each sorted."""
    d = os.path.join(root, STORE)
    out = []
    for pattern in ("*.key", "*.cer"):
        for path in sorted(glob.glob(os.path.join(d, pattern))):
            with open(path, "rb") as f:
                out.append((os.path.basename(path), int(os.stat(path).st_mtime), f.read()))
    return out


def auth_data(root):
    out = []
    for name in AUTH_FILES:
        with open(os.path.join(root, AUTH_DATA, name), "rb") as f:
            out.append(f.read())
    return out


def add_store_files(root):
    d = os.path.join(root, STORE)
    for name, text in (("a.key", b"KEY A\n"), ("b.cer", b"CER B\n"),
                       ("c.txt", b"not part of the store\n")):
        with open(os.path.join(d, name), "wb") as f:
            f.write(text)
    with open(os.path.join(root, AUTH_DATA, "groups.ini"), "wb") as f:
        f.write(b"[admins]\nadmin = 1\n")


class Client:
    """Talks to one host as its admin user."""

    def __init__(self, h):
        self.h = h
        self.secret = h.password.encode("utf-8")
        self.salt = hash_salt(h)

    def export(self, options, bundle_key=None, auth=True):
        fields = {"options": options}
        if bundle_key is not None:
            password, salt = bundle_key
            fields["k"] = b64(seal(self.secret, self.salt, password))
            fields["s"] = b64(salt)
        return self.h.request("POST", "/SysAdmin/GetZorvWebCer", body=form(**fields),
                              headers=FORM, auth=auth)

    def open_export(self, body, bundle_key=None):
        password, salt = bundle_key or (self.secret, self.salt)
        room, payload = unpack_container(unseal(password, salt, body))
        return unpack_payload(payload)

    def import_(self, options, envelope=None, bundle_key=None, extra=None):
        fields = {"options": options}
        if envelope is not None:
            fields["zipped"] = b64(envelope)
        if bundle_key is not None:
            password, salt = bundle_key
            fields["k"] = b64(seal(self.secret, self.salt, password))
            fields["s"] = b64(salt)
        fields.update(extra or {})
        return self.h.request("POST", "/SysAdmin/SetZorvWebCer", body=form(**fields),
                              headers=FORM)

    def seal_container(self, container, bundle_key=None):
        password, salt = bundle_key or (self.secret, self.salt)
        return seal(password, salt, container)


class ExportTest(unittest.TestCase):
    def test_export_matches_the_store(self):
        with Host(setup=add_store_files) as h:
            c = Client(h)
            files = store_files(h.root)
            self.assertEqual([f[0] for f in files],
                             ["a.key", "server.key", "b.cer", "server.cer"])
            blocks = [auth_block(i + 1, d) for i, d in enumerate(auth_data(h.root))]
            key = (b"bundle password \x00\xff", b"bundle salt")
            for options, want_files, want_objects in ((1, True, False), (2, False, True),
                                                      (3, True, True)):
                for bundle_key in (None, key):
                    with self.subTest(options=options, with_k=bundle_key is not None):
                        status, headers, body = c.export(options, bundle_key)
                        self.assertEqual(status, 200, headers)
                        self.assertEqual(headers.get("content-type"), "application/octet-stream")
                        version, got, objects = c.open_export(body, bundle_key)
                        self.assertEqual(version, 256)
                        expect = [(n, 0, t + EPOCH_1904, d) for n, t, d in files] if want_files else []
                        self.assertEqual(got, expect)
                        self.assertEqual(objects, blocks if want_objects else [])
            with self.subTest("the other key does not open it"):
                status, _, body = c.export(1, key)
                with self.assertRaises(Exception):
                    c.open_export(body)

    def test_export_refusals(self):
        with Host(allow_anonymous=True) as h:
            c = Client(h)
            for options in (None, "0", "4", "abc", "-1", "1234567890", ""):
                with self.subTest(options=options):
                    fields = {} if options is None else {"options": options}
                    status, headers, body = h.request("POST", "/SysAdmin/GetZorvWebCer",
                                                      body=form(**fields), headers=FORM)
                    self.assertEqual((status, headers.get("reason-phrase")), (400, BAD_OPTIONS))
                    self.assertEqual(body, error_body(status, headers))
            with self.subTest("no logged-in user"):
                status, headers, _ = c.export(3, auth=None)
                self.assertEqual((status, headers.get("reason-phrase")),
                                 (403, "Operation not permitted"))
            with self.subTest("k without s"):
                status, headers, body = h.request(
                    "POST", "/SysAdmin/GetZorvWebCer",
                    body=form(options=1, k=b64(seal(c.secret, c.salt, b"pw"))), headers=FORM)
                self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))
                self.assertEqual(body, error_body(status, headers))
            with self.subTest("k that does not open under the user's secret"):
                status, headers, _ = h.request(
                    "POST", "/SysAdmin/GetZorvWebCer",
                    body=form(options=1,
                              k=b64(seal_that_fails_under(c.secret, b"not the secret", c.salt,
                                                          b"pw")),
                              s=b64(b"salt")), headers=FORM)
                self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))

    def test_export_of_unreadable_library_data(self):
        def break_groups(root):
            path = os.path.join(root, AUTH_DATA, "groups.ini")
            os.remove(path)
            os.mkdir(path)

        with Host(setup=break_groups) as h:
            c = Client(h)
            status, headers, _ = c.export(2)
            self.assertEqual((status, headers.get("reason-phrase")), (503, AUTH_ERROR))
            status, _, _ = c.export(1)
            self.assertEqual(status, 200)

    def test_without_the_library_both_commands_answer_503_until_it_is_installed(self):
        library = os.path.join("usr", "local", "pellar", "share", "ZorvAuth", "libzorvauth.so")
        saved = {}

        def remove_library(root):
            with open(os.path.join(root, library), "rb") as f:
                saved["bytes"] = f.read()
            os.remove(os.path.join(root, library))

        with Host(allow_anonymous=True, setup=remove_library) as h:
            for method in ("GetZorvWebCer", "SetZorvWebCer"):
                with self.subTest(method):
                    status, headers, _ = h.request("POST", "/SysAdmin/" + method,
                                                   body=form(options=3), headers=FORM, auth=None)
                    self.assertEqual((status, headers.get("reason-phrase")), (503, AUTH_ERROR))
            # The host runs the start-up entry point again on SIGHUP.
            with open(os.path.join(h.root, library), "wb") as f:
                f.write(saved["bytes"])
            h.proc.send_signal(signal.SIGHUP)
            h.wait_for_log_line("reloaded")
            status, headers, _ = h.request("POST", "/SysAdmin/GetZorvWebCer",
                                           body=form(options=3), headers=FORM, auth=None)
            self.assertEqual((status, headers.get("reason-phrase")),
                             (403, "Operation not permitted"))


class ImportTest(unittest.TestCase):
    def test_import_of_a_client_built_bundle(self):
        def prepare(root):
            os.chmod(os.path.join(root, STORE, "server.cer"), 0o640)
            shutil.rmtree(os.path.join(root, STORE))
            os.makedirs(os.path.join(root, STORE))
            with open(os.path.join(root, STORE, "server.cer"), "wb") as f:
                f.write(b"old certificate")
            os.chmod(os.path.join(root, STORE, "server.cer"), 0o640)
            with open(os.path.join(root, STORE, "keep.key"), "wb") as f:
                f.write(b"not in the bundle")

        with Host(setup=prepare) as h:
            c = Client(h)
            files = [("x.key", 100, b"X KEY"), ("y.KEY", 100, b"upper case"),
                     ("../z.cer", 100, b"outside"), ("sub/w.cer", 100, b"in a subdirectory"),
                     ("n\x00ul.cer", 100, b"with a NUL"), ("server.cer", 100, b"new certificate"),
                     ("empty.key", 100, b"")]
            envelope = c.seal_container(pack_container(pack_payload(files)))
            status, headers, body = c.import_(1, envelope)
            self.assertEqual(status, 200, headers)
            self.assertEqual(body, b"")
            d = os.path.join(h.root, STORE)
            self.assertEqual(sorted(os.listdir(d)),
                             ["empty.key", "keep.key", "server.cer", "x.key"])
            for name, data in (("x.key", b"X KEY"), ("server.cer", b"new certificate"),
                               ("empty.key", b""), ("keep.key", b"not in the bundle")):
                with open(os.path.join(d, name), "rb") as f:
                    self.assertEqual(f.read(), data, name)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(d, "server.cer")).st_mode), 0o640)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(d, "x.key")).st_mode) & 0o077, 0)
            self.assertFalse(os.path.exists(os.path.join(h.root, STORE, "..", "z.cer")))

    def test_import_creates_a_missing_store_directory(self):
        def remove_store(root):
            shutil.rmtree(os.path.join(root, "var", "local", "pellar", "certstore"))

        with Host(setup=remove_store) as h:
            c = Client(h)
            envelope = c.seal_container(pack_container(pack_payload([("a.key", 1, b"A")])))
            status, headers, _ = c.import_(3, envelope)
            self.assertEqual(status, 200, headers)
            with open(os.path.join(h.root, STORE, "a.key"), "rb") as f:
                self.assertEqual(f.read(), b"A")

    def test_import_with_bundle_password(self):
        with Host() as h:
            c = Client(h)
            key = (b"another password", b"another salt")
            envelope = c.seal_container(pack_container(pack_payload([("k.key", 1, b"K")])), key)
            status, headers, _ = c.import_(1, envelope, bundle_key=key)
            self.assertEqual(status, 200, headers)
            with open(os.path.join(h.root, STORE, "k.key"), "rb") as f:
                self.assertEqual(f.read(), b"K")
            with self.subTest("without k the user's own key is tried and fails"):
                status, headers, _ = c.import_(1, envelope)
                self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))
            with self.subTest("k without s"):
                status, headers, _ = c.import_(
                    1, envelope, extra={"k": b64(seal(c.secret, c.salt, key[0]))})
                self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))

    def test_hostile_bundles_are_refused_and_write_nothing(self):
        with Host() as h:
            c = Client(h)
            good_payload = pack_payload([("a.key", 1, b"new key")])
            good = pack_container(good_payload)
            flipped = bytearray(c.seal_container(good))
            flipped[20] ^= 0x01
            bad_utf8 = pack_payload([(b"\xc3\x28.key", 1, b"x")])
            cases = [
                ("wrong password", seal(b"wrong", c.salt, good)),
                ("bit flipped", bytes(flipped)),
                ("truncated envelope", c.seal_container(good)[:-16]),
                ("not a multiple of 16", c.seal_container(good)[:-1]),
                ("truncated container", c.seal_container(good[:-3])),
                ("container of 3 bytes", c.seal_container(b"\x06\x00\x00")),
                ("room 10485761", c.seal_container(pack_container(good_payload, MAX_ROOM + 1))),
                ("room below the payload", c.seal_container(pack_container(good_payload, 5))),
                ("zlib bomb", c.seal_container(pack_container(
                    pack_payload([("a.key", 1, bytes(MAX_ROOM + 1))]), MAX_ROOM))),
                ("not zlib", c.seal_container(b"\x20\x00\x00\x00" + os.urandom(40))),
                ("count beyond the data", c.seal_container(pack_container(
                    pack_payload([("a.key", 1, b"new key")], count=1000)))),
                ("count one too high", c.seal_container(pack_container(
                    pack_payload([("a.key", 1, b"new key")], count=2)))),
                ("data length beyond the payload", c.seal_container(pack_container(
                    good_payload[:-7] + struct.pack("<I", 1000) + b"new key"))),
                ("invalid UTF-8 name", c.seal_container(pack_container(bad_utf8))),
                ("object block beyond the data", c.seal_container(pack_container(
                    good_payload + struct.pack("<Q", 100) + b"ZAD\x01"))),
                ("object the library rejects", c.seal_container(pack_container(
                    good_payload + struct.pack("<Q", 4) + b"XXXX"))),
            ]
            before = store_files(h.root)
            users_before = auth_data(h.root)
            for why, envelope in cases:
                with self.subTest(why):
                    status, headers, body = c.import_(3, envelope)
                    self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))
                    self.assertEqual(store_files(h.root), before)
                    self.assertEqual(auth_data(h.root), users_before)
            self.assertEqual(sorted(os.listdir(os.path.join(h.root, STORE))),
                             ["server.cer", "server.key"])

    def test_import_refusals(self):
        with Host(allow_anonymous=True) as h:
            c = Client(h)
            envelope = c.seal_container(pack_container(pack_payload([])))
            for options in (None, "0", "4", "x", "9999999999"):
                with self.subTest(options=options):
                    fields = {"zipped": b64(envelope)}
                    if options is not None:
                        fields["options"] = options
                    status, headers, _ = h.request("POST", "/SysAdmin/SetZorvWebCer",
                                                   body=form(**fields), headers=FORM)
                    self.assertEqual((status, headers.get("reason-phrase")), (400, BAD_OPTIONS))
            for why, extra in (("no zipped field", {}), ("empty zipped", {"zipped": ""}),
                               ("zipped of invalid length", {"zipped": "abcde"})):
                with self.subTest(why):
                    status, headers, _ = c.import_(1, extra=extra)
                    self.assertEqual((status, headers.get("reason-phrase")), (400, NO_DATA))
            with self.subTest("no logged-in user"):
                status, headers, _ = h.request("POST", "/SysAdmin/SetZorvWebCer",
                                               body=form(options=1, zipped=b64(envelope)),
                                               headers=FORM, auth=None)
                self.assertEqual((status, headers.get("reason-phrase")),
                                 (403, "Operation not permitted"))
            with self.subTest("options 2 and a bundle without objects"):
                status, headers, _ = c.import_(2, envelope)
                self.assertEqual(status, 200, headers)

    def test_failed_file_write_keeps_the_old_file(self):
        def block_target(root):
            # A directory where a file should go: the final rename fails.
            os.mkdir(os.path.join(root, STORE, "blocked.key"))

        with Host(setup=block_target) as h:
            c = Client(h)
            with open(os.path.join(h.root, STORE, "server.key"), "rb") as f:
                old_key = f.read()
            envelope = c.seal_container(pack_container(pack_payload(
                [("blocked.key", 1, b"x"), ("server.key", 1, b"never written")])))
            status, headers, _ = c.import_(1, envelope)
            self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))
            with open(os.path.join(h.root, STORE, "server.key"), "rb") as f:
                self.assertEqual(f.read(), old_key)
            self.assertEqual(sorted(os.listdir(os.path.join(h.root, STORE))),
                             ["blocked.key", "server.cer", "server.key"])

    def test_failed_import_of_library_data(self):
        def block_groups(root):
            path = os.path.join(root, AUTH_DATA, "permissions.ini")
            os.remove(path)
            os.mkdir(path)

        with Host(setup=block_groups) as h:
            c = Client(h)
            users = auth_data_file(h.root, "users.ini")
            blocks = [auth_block(1, users), auth_block(2, b"[g]\n"), auth_block(3, b"[p]\n")]
            envelope = c.seal_container(pack_container(pack_payload([], blocks)))
            status, headers, _ = c.import_(2, envelope)
            self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))

    def test_import_of_library_data_adds_a_user(self):
        with Host() as h:
            c = Client(h)
            status, _, _ = h.request("GET", "/login", auth=("bob", "bob's password"))
            self.assertEqual(status, 401)
            users = auth_data_file(h.root, "users.ini")
            bob_salt = os.urandom(16)
            bob_hash = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=bob_salt,
                                  iterations=10000).derive(b"bob's password")
            users += ('bob = "$1$%s$%s"\n' % (base64.b64encode(bob_salt).decode(),
                                              base64.b64encode(bob_hash).decode())).encode()
            blocks = [auth_block(1, users), auth_block(2, b"[g]\n"), auth_block(3, b"")]
            envelope = c.seal_container(pack_container(pack_payload([], blocks)))
            with self.subTest("options 1 leaves the library data alone"):
                status, headers, _ = c.import_(1, envelope)
                self.assertEqual(status, 200, headers)
                self.assertNotIn(b"bob", auth_data_file(h.root, "users.ini"))
            status, headers, _ = c.import_(2, envelope)
            self.assertEqual(status, 200, headers)
            self.assertEqual(auth_data_file(h.root, "users.ini"), users)
            self.assertEqual(auth_data_file(h.root, "groups.ini"), b"[g]\n")
            status, _, _ = h.request("GET", "/login", auth=("bob", "bob's password"))
            self.assertEqual(status, 200)


def auth_data_file(root, name):
    with open(os.path.join(root, AUTH_DATA, name), "rb") as f:
        return f.read()


class TransferTest(unittest.TestCase):
    def test_bundle_moves_from_one_system_root_to_another(self):
        source = Host(setup=add_store_files)
        target = Host()
        target.password = source.password  # the same user on both
        key = (b"transfer password", os.urandom(16))
        with source as a:
            ca = Client(a)
            status, headers, bundle = ca.export(3, key)
            self.assertEqual(status, 200, headers)
            files = store_files(a.root)
            data = auth_data(a.root)
        with target as b:
            cb = Client(b)
            self.assertNotEqual(cb.salt, ca.salt)
            status, headers, _ = cb.import_(3, bundle, bundle_key=key)
            self.assertEqual(status, 200, headers)
            self.assertEqual([(n, d) for n, _, d in store_files(b.root)],
                             [(n, d) for n, _, d in files])
            self.assertEqual(auth_data(b.root), data)
            # The admin of the first root logs in on the second with the same
            # password, now checked against the imported hash.
            self.assertEqual(hash_salt(b), ca.salt)


if __name__ == "__main__":
    unittest.main()
