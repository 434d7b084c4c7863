"""A minimal client of `iop-db lsp` for the tests: the server over pipes, messages framed with
Content-Length, and a bound on every wait so that no test can hang."""
import json
import os
import select
import subprocess
import time

TIMEOUT = 60.0


class Server:
    def __init__(self, tool, *args, env=None):
        self.proc = subprocess.Popen([*tool, "lsp", *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env)
        self.buffer = bytearray()
        self.next_id = 0
        self.notifications = []

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        body = json.dumps(message).encode()
        self.send_raw(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def request(self, method, params=None):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method,
                   "params": params if params is not None else {}})
        return self.next_id

    def notify(self, method, params=None):
        self.send({"jsonrpc": "2.0", "method": method,
                   "params": params if params is not None else {}})

    def read(self, timeout=TIMEOUT):
        """The next message from the server, or None at the end of its output."""
        deadline = time.monotonic() + timeout
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                header = self.buffer[:end].decode()
                length = int(header.split("Content-Length:")[1].split("\r\n")[0])
                if len(self.buffer) >= end + 4 + length:
                    body = bytes(self.buffer[end + 4:end + 4 + length])
                    del self.buffer[:end + 4 + length]
                    return json.loads(body)
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no message from the server within %.0f s" % timeout)
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
                if not chunk:
                    return None
                self.buffer += chunk

    def response(self, id, timeout=TIMEOUT):
        """The response to request `id`; other messages meanwhile are kept."""
        for i, message in enumerate(self.notifications):
            if "method" not in message and message.get("id") == id:
                return self.notifications.pop(i)
        while True:
            message = self.read(timeout)
            if message is None:
                raise EOFError("the server ended before answering %r" % id)
            if "method" not in message and message.get("id") == id:
                return message
            self.notifications.append(message)

    def call(self, method, params=None):
        return self.response(self.request(method, params))

    def diagnostics(self, uri, version=None, timeout=TIMEOUT):
        """The next diagnostics published for `uri` (of `version`, if given)."""
        while True:
            for i, n in enumerate(self.notifications):
                if n.get("method") == "textDocument/publishDiagnostics" and \
                        n["params"]["uri"] == uri and \
                        (version is None or n["params"].get("version") == version):
                    del self.notifications[:i + 1]
                    return n["params"]["diagnostics"]
            message = self.read(timeout)
            if message is None:
                raise EOFError("the server ended before publishing diagnostics")
            self.notifications.append(message)

    def initialize(self, encodings=None):
        caps = {"general": {"positionEncodings": encodings}} if encodings else {}
        result = self.call("initialize", {"processId": None, "rootUri": None,
                                          "capabilities": caps})
        self.notify("initialized")
        return result["result"]

    def open(self, uri, text, version=1):
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "iopdb", "version": version, "text": text}})

    def stop(self):
        """shutdown and exit; the exit status."""
        self.call("shutdown")
        self.notify("exit")
        return self.wait()

    def wait(self, timeout=TIMEOUT):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        status = self.proc.wait(timeout)
        self.proc.stdout.close()
        return status
