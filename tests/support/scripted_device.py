#!/usr/bin/env python3
"""A scripted device on 127.0.0.1 for the runner's tests: an RFC 2217 server (or a plain
TCP one) whose UART has a loopback plug, so that every payload byte it gets comes back on
the same connection, with the faults of devices met in the field played on cue.

  scripted_device.py BEHAVIOUR [FROM]

prints the port it listens on as its first line, then serves one connection after another
until it is ended. BEHAVIOUR applies from connection FROM on (default 1); earlier ones are
served as a device that does what it is asked:

  ok             answers every command with the value asked
  silent-baud    no answer to SET-BAUDRATE, the connection kept open
  close-baud     closes the connection on SET-BAUDRATE
  other-baud     answers SET-BAUDRATE with half the rate asked
  zero-baud      answers SET-BAUDRATE with 0
  padded-baud    answers SET-BAUDRATE with the 4-byte value and 4 zero bytes (sredird)
  early-current-baud
                 sends SET-BAUDRATE 9600 unasked, its rate before the set-up, ahead of its
                 DO COM-PORT-OPTION, then answers every command with the value asked
  early-wrong-baud
                 sends SET-BAUDRATE 1000000 unasked ahead of its DO COM-PORT-OPTION, then
                 answers SET-BAUDRATE with 9600, the rate it stays at
  slow           answers each command 450 ms after the one before
  suspend        after 64 KiB of payload, FLOWCONTROL-SUSPEND for 2.5 s, then RESUME;
                 payload that arrives more than 0.8 s into the suspension (a sender that
                 did not stop) is dropped
  binary-off     after 64 KiB of payload, WONT BINARY
  line-errors    after 64 KiB of payload, NOTIFY-LINESTATE: overrun twice, parity once
  undoubled-ff   passes its payload back with every 0xFF byte as it is, not doubled (a
                 bridge that does not escape IAC); its Telnet and answers are sound
  in-use         says "Port already in use" and closes, as ser2net does (no Telnet)
  reset          takes the first bytes and resets the connection

Each connection writes one line to standard output when it is accepted ("connection N"),
so a test can wait for that event.
"""
import socket
import struct
import sys
import threading
import time

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
BINARY, COM_PORT = 0, 44
SET_BAUDRATE, NOTIFY_LINESTATE, SUSPEND, RESUME = 1, 6, 8, 9
SERVER = 100
CUE = 64 * 1024
# What the early behaviours send unasked before the option is agreed.
UNASKED_BAUD = {"early-current-baud": 9600, "early-wrong-baud": 1000000}


def escape(data):
    return data.replace(b"\xff", b"\xff\xff")


def subneg(code, value):
    return bytes([IAC, SB, COM_PORT, code]) + escape(value) + bytes([IAC, SE])


class Connection:
    def __init__(self, sock, behaviour):
        self.sock = sock
        self.behaviour = behaviour
        self.lock = threading.Lock()
        self.payload = 0
        self.cued = False
        self.suspended_at = None

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def answer(self, code, value):
        if self.behaviour == "slow":
            time.sleep(0.45)
        if code == SET_BAUDRATE:
            b = self.behaviour
            if b == "silent-baud":
                return
            if b == "close-baud":
                raise ConnectionAbortedError
            if b == "other-baud":
                value = (int.from_bytes(value, "big") // 2).to_bytes(4, "big")
            elif b == "zero-baud":
                value = bytes(4)
            elif b == "padded-baud":
                value = value + bytes(4)
            elif b == "early-wrong-baud":
                value = (9600).to_bytes(4, "big")
        self.send(subneg(code + SERVER, value))

    def negotiate(self, verb, option):
        if verb == WILL:
            # Sent in the same write as, and ahead of, the agreement: the client cannot have
            # asked anything of the option before it reads the agreement.
            early = b""
            if option == COM_PORT and self.behaviour in UNASKED_BAUD:
                early = subneg(SET_BAUDRATE + SERVER,
                               UNASKED_BAUD[self.behaviour].to_bytes(4, "big"))
            self.send(early + bytes([IAC, DO if option in (BINARY, COM_PORT) else DONT, option]))
        elif verb == DO:
            self.send(bytes([IAC, WILL if option == BINARY else WONT, option]))

    def cue(self):
        b = self.behaviour
        if b == "suspend":
            self.send(subneg(SUSPEND + SERVER, b""))
            self.suspended_at = time.monotonic()
            threading.Timer(2.5, self.resume).start()
        elif b == "binary-off":
            self.send(bytes([IAC, WONT, BINARY]))
        elif b == "line-errors":
            for bits in (2, 2 | 0x60, 4):
                self.send(subneg(NOTIFY_LINESTATE + SERVER, bytes([bits])))

    def resume(self):
        self.suspended_at = None
        try:
            self.send(subneg(RESUME + SERVER, b""))
        except OSError:
            pass

    def echo(self, data):
        if not data:
            return
        if self.suspended_at is not None and time.monotonic() - self.suspended_at > 0.8:
            return  # a device that asked for no data has no room for it
        self.payload += len(data)
        self.send(bytes(data) if self.behaviour == "undoubled-ff" else escape(bytes(data)))
        if not self.cued and self.payload >= CUE:
            self.cued = True
            self.cue()

    def serve(self):
        if self.behaviour == "in-use":
            self.sock.sendall(b"Port already in use\r\n")
            # Closing with the client's bytes unread would reset the connection, and whether
            # the client reads the words before the reset is a race: say end of stream first,
            # then take what it sent until it lets go. A reset is the runner's other case.
            self.sock.shutdown(socket.SHUT_WR)
            self.sock.settimeout(5)
            try:
                while self.sock.recv(65536):
                    pass
            except OSError:
                pass
            return
        if self.behaviour == "reset":
            self.sock.recv(65536)
            # A zero linger makes close send RST instead of FIN.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        state, verb = "data", 0
        # What the stream and a subnegotiation's body collect: in both, IAC IAC is a 0xFF byte.
        kept = {"data": bytearray(), "sb": bytearray()}
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            for byte in chunk:
                if state == "option":
                    self.negotiate(verb, byte)
                    state = "data"
                elif state in kept:
                    if byte == IAC:
                        state += "-iac"
                    else:
                        kept[state].append(byte)
                elif byte == IAC:  # after an IAC in either: the byte itself
                    state = state.removesuffix("-iac")
                    kept[state].append(IAC)
                elif state == "data-iac":
                    if byte in (WILL, WONT, DO, DONT):
                        verb, state = byte, "option"
                    elif byte == SB:
                        kept["sb"], state = bytearray(), "sb"
                    else:
                        state = "data"
                else:  # "sb-iac": the subnegotiation's end
                    body = kept["sb"]
                    if len(body) >= 2 and body[0] == COM_PORT:
                        self.echo(kept["data"])
                        kept["data"] = bytearray()
                        self.answer(body[1], bytes(body[2:]))
                    state = "data"
            self.echo(kept["data"])
            kept["data"] = bytearray()

def main():
    behaviour = sys.argv[1]
    first = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    n = 0
    while True:
        sock, _ = listener.accept()
        n += 1
        print(f"connection {n}", flush=True)
        c = Connection(sock, behaviour if n >= first else "ok")
        try:
            c.serve()
        except OSError:
            pass
        finally:
            sock.close()


if __name__ == "__main__":
    main()
