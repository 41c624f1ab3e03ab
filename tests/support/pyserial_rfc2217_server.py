#!/usr/bin/env python3
"""An RFC 2217 server built on python3-serial's serial.rfc2217.PortManager, driving a pty,
as the runner's tests meet a second implementation of the option besides ser2net.

  pyserial_rfc2217_server.py DEVICE

prints the port it listens on (127.0.0.1) as its first line, then serves one connection
after another. A pty has no modem lines: the calls PortManager makes on them (CTS, DSR, RI,
CD, RTS, DTR, BREAK) would fail with an error there, so they are stubbed; the line settings
(rate, data bits, parity, stop bits) go to the pty as to any port.
"""
import socket
import sys
import threading

import serial
import serial.rfc2217


class PtySerial(serial.Serial):
    """A serial port without modem lines."""

    cts = property(lambda self: False)
    dsr = property(lambda self: False)
    ri = property(lambda self: False)
    cd = property(lambda self: False)

    def _update_rts_state(self):
        pass

    def _update_dtr_state(self):
        pass

    def _update_break_state(self):
        pass


class Connection:
    """What PortManager writes its answers to."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def serve(port, sock):
    connection = Connection(sock)
    manager = serial.rfc2217.PortManager(port, connection)
    alive = [True]

    def device_to_socket():
        while alive[0]:
            try:
                data = port.read(port.in_waiting or 1)
                if data:
                    connection.write(b"".join(manager.escape(data)))
            except (OSError, serial.SerialException):
                break

    reader = threading.Thread(target=device_to_socket, daemon=True)
    reader.start()
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except OSError:
        pass
    finally:
        alive[0] = False
        reader.join()


def main():
    port = PtySerial()
    port.port = sys.argv[1]
    port.timeout = 0.05
    port.open()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            serve(port, sock)
        finally:
            sock.close()


if __name__ == "__main__":
    main()
