"""The control side that every python test peer shares.

The test listens on 127.0.0.1 and starts the peer with --control PORT. The
peer binds its service socket (127.0.0.1, --port or any free port), connects
back to the control port, sends one line "port N" and then answers each
command line from the test with one line, until "quit", the control
connection closing, or --lifetime seconds.
"""

import argparse
import socket
import threading


def serve_commands(connection, command):
    """Answers every command line with command(line); ends when command
    returns None or the connection closes. A command that raises is answered
    "error ..." and the peer goes on."""
    pending = b""
    while True:
        data = connection.recv(65536)
        if not data:
            return
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            try:
                answer = command(line.decode("utf-8").rstrip("\r"))
            except Exception as error:  # the test sees the failure
                answer = "error %s" % error
            if answer is None:
                return
            connection.sendall(answer.encode("utf-8") + b"\n")


def run(peer, backlog):
    """Runs the peer (an object with serve(listener), command(line) and
    stop()) for the test that started this program."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", type=int, required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600)
    options = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(backlog)
    control = socket.create_connection(("127.0.0.1", options.control), timeout=30)
    control.settimeout(None)
    control.sendall(b"port %d\n" % listener.getsockname()[1])

    threading.Thread(target=peer.serve, args=(listener,), daemon=True).start()
    watchdog = threading.Thread(target=serve_commands, args=(control, peer.command), daemon=True)
    watchdog.start()
    watchdog.join(options.lifetime)
    peer.stop()
    for stale in (listener, control):
        try:
            stale.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        stale.close()
