#!/usr/bin/env python3
"""Recomputes a vault snapshot on disk without Tavro's code: the Merkle root
of the copied files with hashlib, the public key from the key file's seed and
the Ed25519 signature with the cryptography package.

usage: check_vault.py <snapshot_folder> <key_file>
Prints the recomputed root and exits 0 when everything matches the manifest.
"""
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives import serialization


def merkle_root(entries):
    if not entries:
        return hashlib.sha256(b"TAVRO_EMPTY_VAULT_V3").hexdigest()
    level = [hashlib.sha256(b"\x00" + name + b"\x00" + digest).digest()
             for name, digest in sorted(entries, key=lambda e: e[0])]
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [hashlib.sha256(b"\x01" + level[i] + level[i + 1]).digest()
                 for i in range(0, len(level), 2)]
    return level[0].hex()


def main():
    folder, key_file = sys.argv[1], sys.argv[2]
    with open(os.path.join(folder, "manifest_sha256.json"), "rb") as f:
        raw = f.read()
    manifest = json.loads(raw)
    keys = ["snapshot_id", "merkle_root_sha256", "synced_files", "total_bytes", "vault_path",
            "epoch_secs", "ed25519_public_key_hex", "ed25519_signature_hex", "signature_payload"]
    problems = []
    if list(manifest.keys()) != keys:
        problems.append("manifest keys %r" % list(manifest.keys()))
    if raw.endswith(b"\n"):
        problems.append("manifest ends with a line feed")
    entries, total = [], 0
    for name in os.listdir(os.fsencode(folder)):
        if name == b"manifest_sha256.json":
            continue
        with open(os.path.join(os.fsencode(folder), name), "rb") as f:
            data = f.read()
        entries.append((name, hashlib.sha256(data).digest()))
        total += len(data)
    root = merkle_root(entries)
    if root != manifest["merkle_root_sha256"]:
        problems.append("root %s, manifest %s" % (root, manifest["merkle_root_sha256"]))
    if len(entries) != manifest["synced_files"] or total != manifest["total_bytes"]:
        problems.append("%d files %d bytes, manifest %d files %d bytes" %
                        (len(entries), total, manifest["synced_files"], manifest["total_bytes"]))
    text = "TAVRO-VAULT-V3|%s|%d|%d|%d|%s" % (manifest["snapshot_id"], manifest["epoch_secs"],
                                           manifest["synced_files"], manifest["total_bytes"],
                                           manifest["merkle_root_sha256"])
    if text != manifest["signature_payload"]:
        problems.append("signed text %r, manifest %r" % (text, manifest["signature_payload"]))
    with open(key_file) as f:
        seed = bytes.fromhex(f.read().strip())
    public = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    if public.hex() != manifest["ed25519_public_key_hex"]:
        problems.append("public key %s, manifest %s" % (public.hex(), manifest["ed25519_public_key_hex"]))
    try:
        Ed25519PublicKey.from_public_bytes(public).verify(
            bytes.fromhex(manifest["ed25519_signature_hex"]), text.encode())
    except Exception as e:  # InvalidSignature carries no text
        problems.append("signature does not verify (%s)" % type(e).__name__)
    if problems:
        print("; ".join(problems))
        return 1
    print(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
