"""The web-services API key through wshost, checked with an independent
client of the runtime's cipher: salt (16) || nonce (12) || AES-256-GCM
ciphertext || tag (16), the AES key being PBKDF2-HMAC-SHA256(K, salt, 10000
iterations, 32 bytes), K the user's password bytes or the runtime key."""

import base64
import os
import unittest
import urllib.parse

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

from harness import Host, error_body


def derive(key, salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt,
                      iterations=10000).derive(key)


def seal(key, plain):
    salt = os.urandom(16)
    nonce = os.urandom(12)
    return salt + nonce + AESGCM(derive(key, salt)).encrypt(nonce, plain, None)


def unseal(key, sealed):
    salt, nonce, rest = sealed[:16], sealed[16:28], sealed[28:]
    return AESGCM(derive(key, salt)).decrypt(nonce, rest, None)


def urlsafe(data):
    return base64.urlsafe_b64encode(data).decode("ascii")


def stored_key(h):
    with open(os.path.join(h.root, "etc", "pellar", "ws_apikey")) as f:
        return f.read().strip()


def runtime_key(h):
    with open(os.path.join(h.root, "etc", "pellar", "ws_runtime.key"), "rb") as f:
        return f.read()


def set_key(h, d, auth=True):
    path = "/SysAdmin/SetWSAPIKey"
    if d is not None:
        path += "?_d=" + urllib.parse.quote(d, safe="")
    return h.request("GET", path, auth=auth)


class ApiKeyAsUserTest(unittest.TestCase):
    def test_read_back_what_was_set(self):
        with Host() as h:
            secret = h.password.encode("utf-8")
            status, headers, body = h.request("GET", "/SysAdmin/GetWSAPIKey")
            self.assertEqual(status, 200)
            self.assertNotIn("reason-phrase", headers)
            initial = stored_key(h)
            self.assertEqual(unseal(secret, body).decode("ascii"), initial)

            texts = ["N1-first:N2-second:42", "A1::B2:-7", ":C1:C2:9:ignored"]
            expected = ["N1-first:N2-second:42", "A1:B2:-7", "C1:C2:9"]
            for text, stored in zip(texts, expected):
                with self.subTest(text=text):
                    status, headers, body = set_key(h, urlsafe(seal(secret, text.encode())))
                    self.assertEqual(status, 200)
                    self.assertNotIn("reason-phrase", headers)
                    self.assertEqual(body, b"")
                    self.assertEqual(stored_key(h), stored)
                    status, headers, body = h.request("GET", "/SysAdmin/getwsapikey")
                    self.assertEqual(status, 200)
                    self.assertEqual(unseal(secret, body).decode("ascii"), stored)

            log = h.log()
            self.assertNotIn(h.password, log)
            for part in ["N1-first", "N2-second", "C1:C2", initial.split(":")[0]]:
                self.assertNotIn(part, log)

    def test_wrong_password_is_refused_by_the_host(self):
        with Host() as h:
            before = stored_key(h)
            wrong = (h.user, h.password + "x")
            status, headers, body = h.request("GET", "/SysAdmin/GetWSAPIKey", auth=wrong)
            self.assertEqual(status, 401)
            self.assertEqual(body, error_body(status, headers))
            d = urlsafe(seal(wrong[1].encode(), b"W1:W2:1"))
            self.assertEqual(set_key(h, d, auth=wrong)[0], 401)
            self.assertEqual(stored_key(h), before)
            self.assertNotIn(wrong[1], h.log())

    def test_bad_key_texts_answer_400_and_change_nothing(self):
        with Host() as h:
            secret = h.password.encode("utf-8")
            before = stored_key(h)
            good = urlsafe(seal(secret, b"T1:T2:5"))
            flipped = good[:20] + ("A" if good[20] != "A" else "B") + good[21:]
            cases = [
                ("no _d", None),
                ("empty _d", ""),
                ("tampered ciphertext", flipped),
                ("standard-alphabet character", good[:8] + "+" + good[9:]),
                ("invalid character", good[:8] + "!" + good[9:]),
                ("length not a multiple of 4", good[:-1]),
                ("sealed with the runtime key", urlsafe(seal(runtime_key(h), b"T1:T2:5"))),
                ("two fields", urlsafe(seal(secret, b"T1:T2"))),
                ("number out of range", urlsafe(seal(secret, b"T1:T2:2147483648"))),
                ("too short to be sealed", urlsafe(b"short")),
            ]
            for why, d in cases:
                with self.subTest(why):
                    status, headers, body = set_key(h, d)
                    self.assertEqual(status, 400)
                    self.assertNotIn("reason-phrase", headers)
                    self.assertEqual(body, b"Bad Request\n")
                    self.assertEqual(stored_key(h), before)
            self.assertNotIn("T1:T2", h.log())

    def test_a_missing_key_store_answers_400(self):
        def remove_store(root):
            os.remove(os.path.join(root, "etc", "pellar", "ws_apikey"))

        with Host(setup=remove_store) as h:
            status, headers, body = h.request("GET", "/SysAdmin/GetWSAPIKey")
            self.assertEqual(status, 400)
            self.assertEqual(body, b"Bad Request\n")


class ApiKeyAnonymousTest(unittest.TestCase):
    def test_without_user_the_runtime_key_is_used(self):
        with Host(allow_anonymous=True) as h:
            key = runtime_key(h)
            self.assertEqual(len(key), 32)
            status, headers, body = h.request("GET", "/SysAdmin/GetWSAPIKey", auth=None)
            self.assertEqual(status, 200)
            self.assertEqual(unseal(key, body).decode("ascii"), stored_key(h))
            with self.assertRaises(InvalidTag):
                unseal(h.password.encode(), body)

            status, headers, body = set_key(h, urlsafe(seal(key, b"R1:R2:3")), auth=None)
            self.assertEqual(status, 200)
            self.assertEqual(stored_key(h), "R1:R2:3")

            # A key sealed for the user does not open with the runtime key.
            status, headers, body = set_key(h, urlsafe(seal(h.password.encode(), b"U1:U2:4")),
                                            auth=None)
            self.assertEqual(status, 400)
            self.assertEqual(stored_key(h), "R1:R2:3")
            self.assertNotIn("R1:R2", h.log())


if __name__ == "__main__":
    unittest.main()
