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


class PageEvents:
    """The event socket of one page: `messages()` yields each pushed text message."""

    def __init__(self, address: str, events: list) -> None:
        address = address.strip()
        origin = address.split("/index.html")[0]
        token = address.split("#token=")[1]
        host_port = origin[len("http://"):]
        host, port = host_port.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)))
        self.pending = b""
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET /events HTTP/1.1\r\nHost: {host_port}\r\nOrigin: {origin}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed before the upgrade")
            self.pending += chunk
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        status = head.split(b"\r\n")[0]
        if b" 101 " not in status:
            raise ConnectionError("refused: " + status.decode(errors="replace"))
        self.send({"token": token})
        for number, event in enumerate(events, 1):
            self.send({"listen": {"event": event, "id": number, "target": {"kind": "Any"}}})

    def send(self, message: object) -> None:
        data = json.dumps(message).encode()
        mask = os.urandom(4)
        size = len(data)
        if size < 126:
            header = struct.pack("!BB", 0x81, 0x80 | size)
        elif size < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, size)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, size)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def read(self, count: int) -> bytes:
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.pending += chunk
        out, self.pending = self.pending[:count], self.pending[count:]
        return out

    def messages(self):
        """Each text message until the program closes the socket."""
        # A long message comes in fragments: a text frame without FIN, then continuations.
        message, text = b"", False
        try:
            while True:
                first, second = self.read(2)
                size = second & 0x7F
                if size == 126:
                    size = struct.unpack("!H", self.read(2))[0]
                elif size == 127:
                    size = struct.unpack("!Q", self.read(8))[0]
                payload = self.read(size)
                opcode = first & 0x0F
                if opcode == 0x8:
                    return
                if opcode in (0x1, 0x2):
                    message, text = payload, opcode == 0x1
                elif opcode == 0x0:
                    message += payload
                else:
                    continue
                if first & 0x80:
                    if text:
                        yield message.decode(errors="replace")
                    message = b""
        except EOFError:
            return


def main() -> int:
    try:
        page = PageEvents(sys.argv[1], sys.argv[2:])
    except ConnectionError as error:
        print(error, flush=True)
        return 1
    print("listening", flush=True)
    for message in page.messages():
        print(message, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
