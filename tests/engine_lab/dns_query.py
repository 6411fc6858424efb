#!/usr/bin/env python3
"""One TXT query, the way a stub resolver asks: over UDP (with an EDNS buffer size, or none for
the classic 512 bytes) or over TCP. Prints "tc=T rcode=R answers=N bytes=B", then each TXT
record's text on a line of its own, sorted; exits 1 when no reply comes."""
import random
import socket
import struct
import sys


def query(name, edns):
    qid = random.randrange(65536)
    msg = struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 1 if edns else 0)
    for label in name.split("."):
        msg += bytes([len(label)]) + label.encode()
    msg += b"\0" + struct.pack(">HH", 16, 1)
    if edns:
        msg += b"\0" + struct.pack(">HHIH", 41, edns, 0, 0)
    return qid, msg


def skip_name(m, off):
    while True:
        n = m[off]
        if n & 0xC0 == 0xC0:
            return off + 2
        off += 1 + n
        if n == 0:
            return off


def read_exact(s, n):
    out = b""
    while len(out) < n:
        part = s.recv(n - len(out))
        if not part:
            raise EOFError("the server closed the connection")
        out += part
    return out


def main():
    transport, server, name = sys.argv[1], sys.argv[2], sys.argv[3]
    edns = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    qid, msg = query(name, edns)
    if transport == "tcp":
        s = socket.create_connection((server, 53), timeout=10)
        s.sendall(struct.pack(">H", len(msg)) + msg)
        reply = read_exact(s, struct.unpack(">H", read_exact(s, 2))[0])
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(10)
        s.connect((server, 53))
        s.send(msg)
        reply = s.recv(65536)
    rid, flags, qd, an = struct.unpack(">HHHH", reply[:8])
    if rid != qid:
        print("reply to another query")
        return 1
    off = 12
    for _ in range(qd):
        off = skip_name(reply, off) + 4
    texts = []
    for _ in range(an):
        off = skip_name(reply, off)
        rtype, _, _, rdlen = struct.unpack(">HHIH", reply[off:off + 10])
        off += 10
        rdata, off = reply[off:off + rdlen], off + rdlen
        if rtype != 16:
            continue
        at, text = 0, b""
        while at < len(rdata):
            text += rdata[at + 1:at + 1 + rdata[at]]
            at += 1 + rdata[at]
        texts.append(text.decode())
    print(f"tc={flags >> 9 & 1} rcode={flags & 15} answers={an} bytes={len(reply)}")
    for t in sorted(texts):
        print(t)
    return 0


if __name__ == "__main__":
    sys.exit(main())
