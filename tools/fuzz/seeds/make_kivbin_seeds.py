#!/usr/bin/env python3
"""Writes the seed inputs of fuzz-kivbin into tools/fuzz/seeds/fuzz-kivbin/:
images that unfold far beyond their size (a compressed block claiming
millions of cells, an unpacked size past the cap, nested blocks and function
hints claiming the bytes left) and root counts that disagree with the
records. Each is a whole image; run.sh gives the directory to the fuzzer as
a second corpus."""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz-kivbin")


def uvar(v):
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def le32(v):
    return v.to_bytes(4, "little")


def image(records, roots=1, compact=True):
    body = (uvar(roots) + uvar(len(records))) if compact else (le32(roots) + le32(len(records)))
    return b"KIVBIN" + bytes([2, 1 if compact else 0]) + body + records


class Bits:
    """The block code's bit stream, least significant bit first."""

    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def done(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def literal_block(data):
    bits = Bits()
    for b in data:
        bits.put(b << 1, 9)
    return le32(len(data)) + bits.done()


def run_block(byte, length):
    """One block of `length` copies of the byte: a literal, then matches one
    byte back (length code 00000 + 9 bits, distance code 0 + 3 bits)."""
    bits = Bits()
    bits.put(byte << 1, 9)
    left = length - 1
    while left:
        n = min(left, 566)
        if n < 55:  # too short for the long length class: literals
            for _ in range(n):
                bits.put(byte << 1, 9)
        else:
            bits.put(1, 1)
            bits.put(0, 5)
            bits.put(n - 3 - 52, 9)
            bits.put(0, 4)
            bits.put(0, 3)
        left -= n
    return le32(length) + bits.done()


def packed(prefix, byte, mebibytes):
    blocks = literal_block(prefix) + run_block(byte, 1 << 20) * mebibytes
    return b"KIVBIN" + bytes([2, 3]) + le32(len(blocks)) + le32(len(prefix) + (mebibytes << 20)) + blocks


def block_body(count):
    record = b"\x05" + uvar(count)
    return uvar(1) + uvar(len(record) + count) + record


def seeds():
    nested = bytearray()
    span = 1 << 14
    for level in range(200):
        nested += b"\x05" + uvar(span - 4 * level - 4)
    nested += b"\x80" * (span - len(nested))
    hinted = (b"\x18" + uvar(40000) * 2 + bytes([0x0E, 0, 0, 5, 0, 5, 0])) * 4000
    return {
        "compressed-block-of-8Mi": packed(block_body(8 << 20), 0x80, 8),
        "unpacked-past-the-cap": packed(block_body(80 << 20), 0x80, 80)[:40000],
        "announced-512MiB": b"KIVBIN\x02\x03" + le32(16) + le32(512 << 20) + bytes(16),
        "nested-claims": image(bytes(nested)),
        "function-hints": image(hinted, roots=4000),
        "root-count-too-high": image(b"\x80", roots=2),
        "root-count-short": image(b"\x05\x01\x80", roots=2),
        "root-count-zero": image(b"\x80\x80", roots=0),
        "unset-root": image(b"\x02"),
        "unset-root-fixed": image(b"\x02\x00\x00\x00", compact=False),
    }


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
