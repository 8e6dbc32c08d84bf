"""A stand-in tray program's pipe: a SOCK_SEQPACKET server that answers each
client's message with the tray's reply and prints what it received.

Usage: tray_pipe_server.py SOCKET_PATH CLIENTS
Prints "ready" once listening, then "got <hex>" per client ("got " alone
when the client sent nothing before closing)."""
import os
import socket
import sys


def main():
    path, clients = sys.argv[1], int(sys.argv[2])
    server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    server.bind(path)
    server.listen(1)
    server.settimeout(60)
    print("ready", flush=True)
    try:
        for _ in range(clients):
            client, _ = server.accept()
            client.settimeout(60)
            data = client.recv(4096)
            print("got " + data.hex(), flush=True)
            if data:
                client.send(b"Default answer from server\0")
            client.close()
    finally:
        server.close()
        os.unlink(path)


if __name__ == "__main__":
    main()
