#!/usr/bin/env python3
"""The update server of update_e2e.sh: makes its own authority and a certificate for "localhost",
prints its port, then serves the files under <folder>/www until killed. The manifest
/updates/stable.json is that of the road named in <folder>/road, <folder>/www/<road>/updates/
stable.json. A file beside a served path named <path>.location makes that path a redirect to the
address it holds."""
import http.server
import os
import ssl
import sys

folder = sys.argv[1]
www = os.path.join(folder, "www")


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from tls_authority import make_authority  # noqa: E402

make_authority(folder, "Quillet update test authority")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        served = self.path
        if served == "/updates/stable.json":
            with open(os.path.join(folder, "road")) as f:
                served = "/" + f.read().strip() + served
        path = os.path.normpath(os.path.join(www, served.lstrip("/")))
        if not path.startswith(www + os.sep):
            path = ""
        if path and os.path.isfile(path + ".location"):
            with open(path + ".location") as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not path or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
