"""The store sizes that bound a backup, measured through wshost:

    python3 bench/certs/bounds.py --build BUILD_DIR [--markdown FILE]

An import refuses a bundle whose container states a decompression room
above 10 MiB, and that room is the uncompressed payload's zlib bound, so a
store whose files pass about 10 MiB exports but can never be imported back.
For two kinds of typical certificate files, each a key and a certificate
made by openssl with their Base64 bodies replaced by random text of the same
length (so that they compress as real ones do):

- RSA-2048 keys and single self-signed certificates;
- RSA-4096 keys and certificates with their issuer's certificate (a chain
  of two),

it grows a store pair by pair (bisection over the number of pairs), exports
it (options 1) and reads the room the bundle states. It prints the largest
store that still imports and the smallest that exports to an unimportable
bundle (checking that its import answers 500, Result 11, and leaves the
store as it was), or the file count at which the export itself stops.
"""

import argparse
import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import harness  # noqa: E402
from test_certs import STORE, Client, unseal  # noqa: E402

MAX_ROOM = 10485760
MAX_FILES = 4096
MIB = 1024.0 * 1024.0


def pem_shape(text):
    """(head, Base64 length, tail) of each PEM block of text."""
    blocks = []
    for block in text.split("-----END ")[:-1]:
        begin = block.index("-----BEGIN ")
        label = block[begin + 11:block.index("-----", begin + 11)]
        body = block[block.index("\n", begin) + 1:]
        blocks.append((label, len(body.replace("\n", ""))))
    return blocks


def random_pem(shape):
    """PEM text of the given blocks with random Base64 bodies in 64-column lines."""
    out = []
    for label, length in shape:
        raw = base64.b64encode(os.urandom(length * 3 // 4 + 3)).decode()[:length]
        lines = [raw[i:i + 64] for i in range(0, len(raw), 64)]
        out.append("-----BEGIN %s-----\n%s\n-----END %s-----\n" % (label, "\n".join(lines), label))
    return "".join(out).encode()


def make_kind(work, bits, chain):
    key, cer = os.path.join(work, "k.pem"), os.path.join(work, "c.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-days", "365",
                    "-subj", "/CN=www.example.com", "-keyout", key, "-out", cer],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(key) as f:
        key_shape = pem_shape(f.read())
    with open(cer) as f:
        cer_shape = pem_shape(f.read()) * chain
    return key_shape, cer_shape


def fill_store(root, pairs, kind):
    d = os.path.join(root, STORE)
    for name in os.listdir(d):
        os.remove(os.path.join(d, name))
    total = 0
    for i in range(pairs):
        for ext, shape in (("key", kind[0]), ("cer", kind[1])):
            data = random_pem(shape)
            with open(os.path.join(d, "host%05d.%s" % (i, ext)), "wb") as f:
                f.write(data)
            total += len(data)
    return total


def store_digest(root):
    d = os.path.join(root, STORE)
    h = hashlib.sha256()
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            h.update(name.encode() + b"\0" + f.read())
    return h.hexdigest()


def measure_kind(h, c, kind):
    """Returns a dict: per_pair bytes and either the bounds of the room
    (fits, fits_bytes, fits_bundle, over, over_bytes, over_bundle, over_room)
    or the file count at which the export stops (stops_files, stops_bytes)."""

    def export(pairs):
        size = fill_store(h.root, pairs, kind)
        status, headers, body = c.export(1)
        if status != 200:
            return size, status, headers, None, None
        (room,) = struct.unpack_from("<I", unseal(c.secret, c.salt, body))
        return size, status, headers, body, room

    per_pair = len(random_pem(kind[0])) + len(random_pem(kind[1]))
    most_pairs = MAX_FILES // 2
    fits_bytes, status, _, body, room = export(most_pairs)
    if status == 200 and room <= MAX_ROOM:
        # The room never passes the limit before the file count does: the
        # fullest store imports, one more pair does not export.
        status, headers, _ = c.import_(1, body)
        assert status == 200, (status, headers)
        size, status, headers, _, _ = export(most_pairs + 1)
        return {"per_pair": per_pair, "stops_files": 2 * (most_pairs + 1), "stops_bytes": size,
                "stops_status": status, "stops_reason": headers.get("reason-phrase", ""),
                "fits_files": 2 * most_pairs, "fits_bytes": fits_bytes}
    low, high = 1, most_pairs  # low fits, high does not
    while high - low > 1:
        mid = (low + high) // 2
        _, status, _, _, room = export(mid)
        assert status == 200, status
        if room > MAX_ROOM:
            high = mid
        else:
            low = mid
    fits_bytes, _, _, fits_body, fits_room = export(low)
    over_bytes, status, _, over_body, over_room = export(high)
    assert status == 200 and over_room > MAX_ROOM >= fits_room, (status, fits_room, over_room)
    # The larger store's bundle is refused whole: the store stays as it is.
    before = store_digest(h.root)
    status, headers, _ = c.import_(1, over_body)
    refused = (status, headers.get("reason-phrase", ""))
    assert status == 500 and "Result 11." in refused[1], refused
    assert store_digest(h.root) == before
    # The smaller one imports.
    status, headers, _ = c.import_(1, fits_body)
    assert status == 200, (status, headers)
    return {"per_pair": per_pair, "fits": 2 * low, "fits_bytes": fits_bytes,
            "fits_bundle": len(fits_body), "fits_room": fits_room, "over": 2 * high,
            "over_bytes": over_bytes, "over_bundle": len(over_body), "over_room": over_room,
            "refused": refused[1]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--markdown", help="also write the findings here as a Markdown section")
    args = ap.parse_args()
    harness.BUILD_DIR = args.build
    harness.WSHOST = os.path.join(args.build, "bin", "wshost")
    kinds = [("RSA-2048 keys and self-signed certificates", 2048, 1),
             ("RSA-4096 keys and certificates with their issuer's (chains of two)", 4096, 2)]
    lines = []
    with tempfile.TemporaryDirectory(prefix="certs-bounds-") as work, harness.Host() as h:
        c = Client(h)
        for title, bits, chain in kinds:
            kind = make_kind(work, bits, chain)
            r = measure_kind(h, c, kind)
            avg = r["per_pair"] / 2.0
            if "stops_files" in r:
                lines.append("- %s (%.0f bytes a file on average): the %d-file bound comes first. "
                             "%d files (%.2f MiB) export and import; at %d files the export "
                             "answers %d \"%s\", so the room never passes 10 MiB."
                             % (title, avg, MAX_FILES, r["fits_files"],
                                r["fits_bytes"] / MIB, r["stops_files"], r["stops_status"],
                                r["stops_reason"]))
            else:
                lines.append("- %s (%.0f bytes a file on average): %d files, %.2f MiB (%d bytes), "
                             "make a bundle of %.2f MiB stating a room of %d bytes, which imports; "
                             "%d files, %.2f MiB (%d bytes), make a bundle of %.2f MiB stating "
                             "%d bytes: it exports, and its import answers 500 \"%s\" and "
                             "changes nothing."
                             % (title, avg, r["fits"], r["fits_bytes"] / MIB, r["fits_bytes"],
                                r["fits_bundle"] / MIB, r["fits_room"], r["over"],
                                r["over_bytes"] / MIB, r["over_bytes"], r["over_bundle"] / MIB,
                                r["over_room"], r["refused"]))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
