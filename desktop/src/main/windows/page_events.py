#!/usr/bin/env python3
"""A page's event socket to the program's bridge, for tests that run without a browser.

    page_events.py <page address> <event>...

Opens /events as the page does (the application origin, then the window's token), listens to
each named event from any window and prints each message the program pushes, one JSON line
each; "listening" once the listeners are asked for. Ends when the program closes the socket.
"""
import base64
import json
import os
import socket
import struct
import sys


def main() -> int:
    address, events = sys.argv[1].strip(), sys.argv[2:]
    origin = address.split("/index.html")[0]
    token = address.split("#token=")[1]
    host_port = origin[len("http://"):]
    host, port = host_port.rsplit(":", 1)
    sock = socket.create_connection((host, int(port)))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(
        (f"GET /events HTTP/1.1\r\nHost: {host_port}\r\nOrigin: {origin}\r\nUpgrade: websocket\r\n"
         f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    pending = b""
    while b"\r\n\r\n" not in pending:
        chunk = sock.recv(4096)
        if not chunk:
            print("closed before the upgrade", flush=True)
            return 1
        pending += chunk
    head, pending = pending.split(b"\r\n\r\n", 1)
    status = head.split(b"\r\n")[0]
    if b" 101 " not in status:
        print("refused:", status.decode(errors="replace"), flush=True)
        return 1

    def send(message: object) -> None:
        data = json.dumps(message).encode()
        mask = os.urandom(4)
        size = len(data)
        if size < 126:
            header = struct.pack("!BB", 0x81, 0x80 | size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, size)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, size)
        sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def read(count: int) -> bytes:
        nonlocal pending
        while len(pending) < count:
            chunk = sock.recv(65536)
            if not chunk:
                raise EOFError
            pending += chunk
        out, pending = pending[:count], pending[count:]
        return out

    send({"token": token})
    for number, event in enumerate(events, 1):
        send({"listen": {"event": event, "id": number, "target": {"kind": "Any"}}})
    print("listening", flush=True)
    try:
        while True:
            first, second = read(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", read(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", read(8))[0]
            payload = read(size)
            opcode = first & 0x0F
            if opcode == 0x8:
                return 0
            if opcode == 0x1:
                print(payload.decode(errors="replace"), flush=True)
    except EOFError:
        return 0


if __name__ == "__main__":
    sys.exit(main())
