#!/usr/bin/env python3
"""Signed fixtures of the update engine's tests, made in the build tree.

  make_fixtures.py keys DIR
      a publisher certificate, an impostor with the same subject, a twin with
      the same subject and serial number, a self-made certificate of another
      subject (keys stay in DIR, which lies in the build tree), and the
      publisher's SHA-256 thumbprint in DIR/publisher.sha256.
  make_fixtures.py sign KEYS OUT CUSTOM.dll LIB_1000.dll LIB_1001.dll LIB_1002.dll
      every variant the tests and the demo serve, in OUT:
        custom.{signed,unsigned,impostor}.dll
        lib-1.0.0.0.signed.dll, lib-1.0.0.2.signed.dll, lib-1.0.0.1.{signed,unsigned,impostor,changed,crafted}.dll
        lib-1.0.0.1.{twin,selfmade}.dll (signed by those certificates),
        lib-1.0.0.1.{code,sigbyte}.dll (the signed file with a code byte or a
        signature byte flipped), lib-1.0.0.1.{appended,inentry,trailing}.dll
        (64 bytes after its signature: inside the certificate table, inside
        its entry, after the table)
        data.txt with data.txt.p7s (publisher), data-impostor.txt with an
        impostor's signature, data-changed.txt with the publisher's signature
        of other content.
"""
import hashlib
import os
import shutil
import subprocess
import sys

SUBJECT = "/CN=Orvane Technologies/O=Orvane Technologies"
OTHER_SUBJECT = "/CN=Someone Else/O=Self Made"


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_keys(folder):
    os.makedirs(folder, exist_ok=True)
    def certificate(name, subject, *extra):
        key = os.path.join(folder, name + ".key")
        crt = os.path.join(folder, name + ".crt")
        if not (os.path.exists(key) and os.path.exists(crt)):
            run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                "-subj", subject, "-keyout", key, "-out", crt, *extra)
    certificate("publisher", SUBJECT)
    certificate("impostor", SUBJECT)
    certificate("selfmade", OTHER_SUBJECT)
    serial = subprocess.run(["openssl", "x509", "-in", os.path.join(folder, "publisher.crt"), "-noout", "-serial"],
                            check=True, stdout=subprocess.PIPE).stdout.decode().strip().split("=")[1]
    certificate("twin", SUBJECT, "-set_serial", "0x" + serial)
    der = subprocess.run(["openssl", "x509", "-in", os.path.join(folder, "publisher.crt"), "-outform", "DER"],
                         check=True, stdout=subprocess.PIPE).stdout
    thumb = hashlib.sha256(der).hexdigest().upper()
    path = os.path.join(folder, "publisher.sha256")
    old = open(path).read().strip() if os.path.exists(path) else ""
    if old != thumb:
        with open(path, "w") as f:
            f.write(thumb + "\n")


def sign_pe(keys, who, src, dst):
    if os.path.exists(dst):
        os.remove(dst)
    run("osslsigncode", "sign", "-certs", os.path.join(keys, who + ".crt"), "-key", os.path.join(keys, who + ".key"),
        "-h", "sha256", "-n", "Orvane update", "-in", src, "-out", dst)


# ---- DER, just enough to find the image hash of a signature -----------------

def element(data, pos):
    tag = data[pos]
    n = data[pos + 1]
    head = 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[pos + 2:pos + 2 + count], "big")
        head += count
    return tag, pos + head, n  # tag, value start, value length


def children(data, start, length):
    pos, end = start, start + length
    while pos < end:
        tag, vs, vl = element(data, pos)
        yield tag, pos, vs, vl
        pos = vs + vl


def image_hash_span(pkcs7):
    """(start, length) of the digest inside SpcIndirectDataContent."""
    _, vs, vl = element(pkcs7, 0)                        # ContentInfo
    kids = list(children(pkcs7, vs, vl))
    _, _, vs, vl = kids[1]                               # [0]
    _, vs, vl = element(pkcs7, vs)                       # SignedData
    kids = list(children(pkcs7, vs, vl))
    _, _, vs, vl = kids[2]                               # encapContentInfo
    kids = list(children(pkcs7, vs, vl))
    _, _, vs, vl = kids[1]                               # [0]
    _, vs, vl = element(pkcs7, vs)                       # SpcIndirectDataContent
    kids = list(children(pkcs7, vs, vl))
    _, _, vs, vl = kids[1]                               # DigestInfo
    kids = list(children(pkcs7, vs, vl))
    tag, _, vs, vl = kids[1]                             # OCTET STRING
    assert tag == 0x04
    return vs, vl


def extract(src, dst):
    if os.path.exists(dst):
        os.remove(dst)
    run("osslsigncode", "extract-signature", "-in", src, "-out", dst)
    data = open(dst, "rb").read()
    if data.startswith(b"-----"):
        run("openssl", "pkcs7", "-in", dst, "-outform", "DER", "-out", dst + ".der")
        shutil.move(dst + ".der", dst)


def make_signed(keys, out, custom, lib0, lib1, lib2):
    make_keys(keys)   # a tree configured before a certificate was added gets it now
    os.makedirs(out, exist_ok=True)
    tmp = os.path.join(out, "work")
    os.makedirs(tmp, exist_ok=True)
    for name, src in (("custom", custom), ("lib-1.0.0.0", lib0), ("lib-1.0.0.1", lib1), ("lib-1.0.0.2", lib2)):
        shutil.copyfile(src, os.path.join(out, name + ".unsigned.dll"))
        sign_pe(keys, "publisher", src, os.path.join(out, name + ".signed.dll"))
    sign_pe(keys, "impostor", custom, os.path.join(out, "custom.impostor.dll"))
    sign_pe(keys, "impostor", lib1, os.path.join(out, "lib-1.0.0.1.impostor.dll"))

    # Changed after signing: one byte of the DOS stub's text.
    data = bytearray(open(os.path.join(out, "lib-1.0.0.1.signed.dll"), "rb").read())
    at = data.find(b"This program")
    data[at] = ord("t")
    open(os.path.join(out, "lib-1.0.0.1.changed.dll"), "wb").write(data)

    # The signed file with one byte of its code flipped, one byte of the
    # signature value flipped, or bytes appended after the certificate table.
    signed = open(os.path.join(out, "lib-1.0.0.1.signed.dll"), "rb").read()
    pe = int.from_bytes(signed[0x3C:0x40], "little")
    sections = int.from_bytes(signed[pe + 6:pe + 8], "little")
    optional_size = int.from_bytes(signed[pe + 20:pe + 22], "little")
    code = None
    for i in range(sections):
        at = pe + 24 + optional_size + 40 * i
        if signed[at:at + 8].rstrip(b"\0") == b".text":
            raw_size = int.from_bytes(signed[at + 16:at + 20], "little")
            raw = int.from_bytes(signed[at + 20:at + 24], "little")
            code = raw + raw_size // 2
    if code is None:
        sys.exit("no .text section in the signed library")
    data = bytearray(signed)
    data[code] ^= 0x01
    open(os.path.join(out, "lib-1.0.0.1.code.dll"), "wb").write(data)
    magic = int.from_bytes(signed[pe + 24:pe + 26], "little")
    directories = pe + 24 + (112 if magic == 0x20B else 96)
    table = int.from_bytes(signed[directories + 32:directories + 36], "little")
    table_size = int.from_bytes(signed[directories + 36:directories + 40], "little")
    if table == 0 or table + table_size != len(signed):
        sys.exit("the signed library's certificate table does not end the file")
    entry_length = int.from_bytes(signed[table:table + 4], "little")
    data = bytearray(signed)
    data[table + entry_length - 16] ^= 0x01      # inside the signature value, the signer info's last field
    open(os.path.join(out, "lib-1.0.0.1.sigbyte.dll"), "wb").write(data)
    # 64 bytes after the certificate entry: inside the table (its size in the
    # directory grown by 64, which the image hash leaves out), inside the
    # entry (its length grown too), or after the table, at the file's end.
    extra = bytes(range(1, 65))
    data = bytearray(signed + extra)
    data[directories + 36:directories + 40] = (table_size + 64).to_bytes(4, "little")
    open(os.path.join(out, "lib-1.0.0.1.appended.dll"), "wb").write(data)
    data[table:table + 4] = (entry_length + 64).to_bytes(4, "little")
    open(os.path.join(out, "lib-1.0.0.1.inentry.dll"), "wb").write(data)
    open(os.path.join(out, "lib-1.0.0.1.trailing.dll"), "wb").write(signed + extra)
    sign_pe(keys, "twin", lib1, os.path.join(out, "lib-1.0.0.1.twin.dll"))
    sign_pe(keys, "selfmade", lib1, os.path.join(out, "lib-1.0.0.1.selfmade.dll"))

    # Crafted: 1.0.0.0's genuine signature with only its image hash swapped
    # for that of 1.0.0.1, attached to 1.0.0.1.
    s0 = os.path.join(tmp, "lib0.p7")
    s1 = os.path.join(tmp, "lib1.p7")
    extract(os.path.join(out, "lib-1.0.0.0.signed.dll"), s0)
    extract(os.path.join(out, "lib-1.0.0.1.signed.dll"), s1)
    sig0 = bytearray(open(s0, "rb").read())
    sig1 = open(s1, "rb").read()
    a, n = image_hash_span(sig0)
    b, m = image_hash_span(sig1)
    assert n == m
    sig0[a:a + n] = sig1[b:b + m]
    crafted = os.path.join(tmp, "crafted.p7")
    open(crafted, "wb").write(sig0)
    dst = os.path.join(out, "lib-1.0.0.1.crafted.dll")
    if os.path.exists(dst):
        os.remove(dst)
    # osslsigncode writes the file, then reports its own check of it failing.
    subprocess.run(["osslsigncode", "attach-signature", "-sigin", crafted, "-in", lib1, "-out", dst],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(dst):
        sys.exit("could not attach the crafted signature")

    # Data files and detached signatures.
    def cms(who, src, sig):
        run("openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-in", src,
            "-signer", os.path.join(keys, who + ".crt"), "-inkey", os.path.join(keys, who + ".key"),
            "-out", sig)
    text = b"Orvane update data\r\nversion=1.0.0.1\r\n"
    for name in ("data.txt", "data-impostor.txt"):
        open(os.path.join(out, name), "wb").write(text)
    cms("publisher", os.path.join(out, "data.txt"), os.path.join(out, "data.txt.p7s"))
    cms("impostor", os.path.join(out, "data-impostor.txt"), os.path.join(out, "data-impostor.txt.p7s"))
    open(os.path.join(out, "data-changed.txt"), "wb").write(text.replace(b"1.0.0.1", b"6.6.6.6"))
    shutil.copyfile(os.path.join(out, "data.txt.p7s"), os.path.join(out, "data-changed.txt.p7s"))
    shutil.rmtree(tmp)
    open(os.path.join(out, "stamp"), "w").write("made\n")


if __name__ == "__main__":
    if sys.argv[1] == "keys":
        make_keys(sys.argv[2])
    else:
        make_signed(*sys.argv[2:8])
