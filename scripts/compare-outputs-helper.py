#!/usr/bin/env python3
"""Byte-level helpers of scripts/compare-outputs.sh.

  compare-outputs-helper.py receive PORT PORT_FILE DONE_FILE OUT [DEADLINE]
      binds 127.0.0.1:PORT (0: any free port), writes the bound port to
      PORT_FILE, then appends every UDP datagram to OUT, each as a 4-byte
      big-endian length and the bytes. Stops once DONE_FILE exists and
      nothing has arrived for a quiet period, or at DEADLINE seconds.
  compare-outputs-helper.py mask-netflow IN OUT
      reads what `receive` wrote and writes one line of hex per datagram,
      with the clock fields of NetFlow v5 zeroed: SysUptime and unix_secs
      of the header, First and Last of each record.
  compare-outputs-helper.py mask-pcap PAD IN OUT
      copies a pcap stream as `sflowdump -t [-z PAD]` writes it (24-byte
      file header, then a 16-byte record header, PAD zero bytes and the
      packet) with ts_sec of every record zeroed. Bytes past the last whole
      record are copied as they are.
  compare-outputs-helper.py wrap147 OUT DATAGRAM...
      writes a classic pcap file of link type 147 holding each datagram
      file as one record, so that `sflowdump -r` decodes bare datagrams.
  compare-outputs-helper.py pad N IN OUT
      copies the classic pcap file IN with N zero bytes after every record
      header, the input that `sflowdump -z N -r` reads.
  compare-outputs-helper.py malformed SOURCE OUTDIR
      writes broken forms of the classic pcap file SOURCE into OUTDIR.
"""

import os
import select
import socket
import struct
import sys
import time

QUIET_SECONDS = 0.3
NETFLOW_HEADER = 24
NETFLOW_RECORD = 48


def receive(port, port_file, done_file, out, deadline=120.0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # A deep queue: the exporter sends as fast as it decodes, and a dropped
    # datagram would show as a difference between the builds.
    for option in (getattr(socket, "SO_RCVBUFFORCE", None), socket.SO_RCVBUF):
        if option is None:
            continue
        try:
            sock.setsockopt(socket.SOL_SOCKET, option, 256 << 20)
            break
        except OSError:
            pass
    sock.bind(("127.0.0.1", int(port)))
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % sock.getsockname()[1])
    os.rename(port_file + ".tmp", port_file)

    stop_at = time.monotonic() + float(deadline)
    last = time.monotonic()
    with open(out, "wb") as f:
        while True:
            now = time.monotonic()
            if now >= stop_at:
                break
            if os.path.exists(done_file) and now - last >= QUIET_SECONDS:
                break
            ready, _, _ = select.select([sock], [], [], 0.05)
            if not ready:
                continue
            # Drain everything queued before looking at the clock again.
            sock.setblocking(False)
            try:
                while True:
                    data = sock.recv(65535)
                    f.write(struct.pack(">I", len(data)) + data)
            except BlockingIOError:
                pass
            sock.setblocking(True)
            last = time.monotonic()


def datagrams(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 4 <= len(data):
        (length,) = struct.unpack_from(">I", data, at)
        yield data[at + 4:at + 4 + length]
        at += 4 + length


def mask_netflow(src, dst):
    with open(dst, "w") as out:
        for d in datagrams(src):
            d = bytearray(d)
            if len(d) >= NETFLOW_HEADER and d[0:2] == b"\x00\x05":
                d[4:12] = bytes(8)
                (count,) = struct.unpack_from(">H", d, 2)
                for i in range(count):
                    record = NETFLOW_HEADER + i * NETFLOW_RECORD
                    if record + NETFLOW_RECORD > len(d):
                        break
                    d[record + 24:record + 32] = bytes(8)
            out.write(d.hex() + "\n")


def mask_pcap(pad, src, dst):
    pad = int(pad)
    with open(src, "rb") as f:
        data = bytearray(f.read())
    if len(data) >= 24:
        magic = data[0:4]
        order = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
        at = 24
        while at + 16 + pad <= len(data):
            (incl_len,) = struct.unpack_from(order + "I", data, at + 8)
            end = at + 16 + pad + incl_len
            if end > len(data):
                break
            data[at:at + 4] = bytes(4)
            at = end
    with open(dst, "wb") as f:
        f.write(data)


def wrap147(dst, *sources):
    with open(dst, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
        for i, path in enumerate(sources):
            with open(path, "rb") as f:
                d = f.read()
            out.write(struct.pack("<IIII", 1700000000 + i, 0, len(d), len(d)))
            out.write(d)


def pad(n, src, dst):
    with open(src, "rb") as f:
        data = f.read()
    order = "<" if data[0:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    out = bytearray(data[:24])
    at = 24
    while at + 16 <= len(data):
        (incl_len,) = struct.unpack_from(order + "I", data, at + 8)
        out += data[at:at + 16] + bytes(int(n)) + data[at + 16:at + 16 + incl_len]
        at += 16 + incl_len
    with open(dst, "wb") as f:
        f.write(out)


def malformed(source, outdir):
    with open(source, "rb") as f:
        data = f.read()
    order = "<" if data[0:4] == b"\xd4\xc3\xb2\xa1" else ">"
    (first,) = struct.unpack_from(order + "I", data, 24 + 8)
    second = 24 + 16 + first
    (second_len,) = struct.unpack_from(order + "I", data, second + 8)
    cases = {
        "empty.pcap": b"",
        "short-file-header.pcap": data[:10],
        "bad-magic.pcap": b"\xde\xad\xbe\xef" + data[4:],
        "cut-in-record-header.pcap": data[:second + 8],
        "cut-in-record.pcap": data[:second + 16 + second_len // 2],
    }
    for name, content in cases.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(content)


COMMANDS = {
    "receive": receive,
    "mask-netflow": mask_netflow,
    "mask-pcap": mask_pcap,
    "wrap147": wrap147,
    "pad": pad,
    "malformed": malformed,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
