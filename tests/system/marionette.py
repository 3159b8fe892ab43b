"""A small Marionette client: enough of Mozilla's remote-control protocol to open a session in a
Gecko program's chrome context and run privileged JavaScript in it.

Each packet is `<decimal length>:<JSON>`. The server first sends a hello object; a command is
`[0, id, name, params]` and its answer `[1, id, error, result]`, error null on success.
"""

import json
import socket
import time


class MarionetteError(AssertionError):
    pass


class Marionette:

    def __init__(self, port, host="127.0.0.1", deadline=30.0, timeout=30.0):
        """Connects to the server once it listens, retrying a refused connection until the
        deadline (the program may still be starting), and reads its hello."""
        end = time.monotonic() + deadline
        while True:
            try:
                self.sock = socket.create_connection((host, port), timeout=timeout)
                break
            except OSError as error:
                if time.monotonic() > end:
                    raise MarionetteError(f"no Marionette server on port {port}: {error}")
                time.sleep(0.1)
        self.sock.settimeout(timeout)
        self.buffer = b""
        self.next_id = 0
        hello = self.receive()
        if "marionetteProtocol" not in hello:
            raise MarionetteError(f"not a Marionette hello: {hello!r}")

    def receive(self):
        while b":" not in self.buffer:
            self.fill()
        length, _, self.buffer = self.buffer.partition(b":")
        length = int(length)
        while len(self.buffer) < length:
            self.fill()
        packet, self.buffer = self.buffer[:length], self.buffer[length:]
        return json.loads(packet)

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise MarionetteError("the Marionette server closed the connection")
        self.buffer += chunk

    def command(self, name, params=None):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, params or {}]).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body)
        while True:
            kind, answer_id, error, result = self.receive()
            if kind == 1 and answer_id == self.next_id:
                break
        if error is not None:
            raise MarionetteError(f"{name}: {error.get('error')}: {error.get('message')}\n"
                                  f"{error.get('stacktrace', '')}")
        return result

    def start_chrome_session(self):
        self.command("WebDriver:NewSession", {"capabilities": {}})
        self.command("Marionette:SetContext", {"value": "chrome"})

    def run(self, script, *args, timeout_ms=20000):
        """Runs script as the body of an async function of `args` in the chrome context and
        returns what it returns; a script that throws fails the call with its error."""
        wrapped = ("const resolve = arguments[arguments.length - 1];\n"
                   "(async (...args) => {\n" + script + "\n})(...Array.from(arguments).slice(0, -1)).then("
                   " value => resolve({value}),"
                   " error => resolve({failure: String(error) + '\\n' + (error.stack || '')}));")
        answer = self.command("WebDriver:ExecuteAsyncScript",
                              {"script": wrapped, "args": list(args), "scriptTimeout": timeout_ms,
                               "newSandbox": False})["value"]
        if not isinstance(answer, dict) or not answer.keys() & {"value", "failure"}:
            # A modal dialog that opens ends the script with no answer.
            raise MarionetteError(f"the script was cut off with {answer!r} (did a dialog open?)")
        if "failure" in answer:
            raise MarionetteError(answer["failure"])
        return answer.get("value")

    def quit(self):
        """Asks the program to quit; the server closes the connection on its way out."""
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (MarionetteError, OSError):
            pass
        self.sock.close()
