#!/usr/bin/python3
"""Notify relay test server.

A WebSocket server with rooms at /v1/room/<64 lower-case hex>: every text
message a member sends is passed on to the other members of the same room;
the text "ping" is answered with "pong" to its sender only. Binary messages
are ignored. Meant for tests on 127.0.0.1; it keeps nothing on disk.

    relay.py [--host 127.0.0.1] [--port 0] [--tls-cert FILE --tls-key FILE]
             [--redirect-hops] [--control]

With --port 0 a free port is picked. Once listening it prints
"listening on PORT" on stdout and flushes. --redirect-hops adds test routes
/hop/<n>/<rest> that answer the opening handshake with "302 Found" to
/hop/<n-1>/<rest>, and /hop/0/<rest> redirects to /<rest>.

--control adds plain HTTP GET routes that tests use to steer the relay:
  /control/drop/<room>       close every connection of the room ("dropped N")
  /control/refuse/<n>        answer the next n upgrades with 503
  /control/silent/<0|1>      while 1: no "pong", nothing passed on
  /control/received/<room>   the texts the room received ("ping" left out,
                             also while silent), as a JSON array in arrival order
  /control/members/<room>    how many connections are in the room now
"""

import argparse
import asyncio
import http
import json
import re
import signal
import ssl
import sys

import websockets

ROOM_PATH = re.compile(r"^/v1/room/([0-9a-f]{64})$")
HOP_PATH = re.compile(r"^/hop/([0-9]{1,3})/(.*)$")
CONTROL_PATH = re.compile(r"^/control/(drop|refuse|silent|received|members)/([0-9a-f]{64}|[0-9]{1,4})$")


class Relay:
    def __init__(self, redirect_hops, control):
        self.rooms = {}
        self.redirect_hops = redirect_hops
        self.control = control
        self.refuse_upgrades = 0
        self.silent = False
        self.received = {}

    async def answer_control(self, action, argument):
        """One test control request; the answer is a small text body."""
        if action == "drop":
            members = list(self.rooms.get(argument, ()))
            for member in members:
                # Not awaited: the answer does not wait for closing handshakes.
                asyncio.ensure_future(member.close(1001, "dropped by test"))
            body = f"dropped {len(members)}"
        elif action == "refuse":
            self.refuse_upgrades = int(argument)
            body = f"refusing {self.refuse_upgrades}"
        elif action == "silent":
            self.silent = argument == "1"
            body = f"silent {int(self.silent)}"
        elif action == "members":
            body = str(len(self.rooms.get(argument, ())))
        else:
            body = json.dumps(self.received.get(argument, []))
        return http.HTTPStatus.OK, [("Content-Type", "text/plain")], body.encode()

    async def process_request(self, path, _headers):
        """Answers before the upgrade: control, redirects and unknown paths."""
        control = CONTROL_PATH.match(path) if self.control else None
        if control:
            return await self.answer_control(control.group(1), control.group(2))
        hop = HOP_PATH.match(path) if self.redirect_hops else None
        if hop:
            count, rest = int(hop.group(1)), hop.group(2)
            location = f"/hop/{count - 1}/{rest}" if count > 0 else f"/{rest}"
            return http.HTTPStatus.FOUND, [("Location", location)], b""
        if not ROOM_PATH.match(path):
            return http.HTTPStatus.NOT_FOUND, [], b"unknown room path\n"
        if self.refuse_upgrades > 0:
            self.refuse_upgrades -= 1
            return http.HTTPStatus.SERVICE_UNAVAILABLE, [], b"refused by test\n"
        return None

    async def handle(self, websocket, path):
        room_id = ROOM_PATH.match(path).group(1)
        members = self.rooms.setdefault(room_id, set())
        members.add(websocket)
        try:
            async for message in websocket:
                if not isinstance(message, str):
                    continue
                if message != "ping":
                    self.received.setdefault(room_id, []).append(message)
                if self.silent:
                    continue
                if message == "ping":
                    await websocket.send("pong")
                    continue
                others = [m for m in members if m is not websocket]
                websockets.broadcast(others, message)
        except websockets.ConnectionClosed:
            pass
        finally:
            members.discard(websocket)
            if not members:
                self.rooms.pop(room_id, None)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Notify relay test server")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert", help="PEM certificate chain (enables TLS)")
    parser.add_argument("--tls-key", help="PEM private key for --tls-cert")
    parser.add_argument("--redirect-hops", action="store_true",
                        help="serve the /hop/<n>/ redirect test routes")
    parser.add_argument("--control", action="store_true",
                        help="serve the /control/ test routes")
    parser.add_argument("--max-size", type=int, default=1 << 20,
                        help="largest incoming message in bytes")
    args = parser.parse_args(argv)
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    return args


async def serve(args):
    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    relay = Relay(args.redirect_hops, args.control)
    stop = asyncio.get_running_loop().create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, stop.set_result, None)
    async with websockets.serve(relay.handle, args.host, args.port, ssl=tls,
                                process_request=relay.process_request,
                                max_size=args.max_size) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"listening on {port}", flush=True)
        await stop


def main(argv):
    asyncio.run(serve(parse_args(argv)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
