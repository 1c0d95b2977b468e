"""The tablet on the USB cable: VYM2 frames, a phone that switches to accessory mode, and FakeTablet,
the tablet's app at the far end of an accessory on the simulated USB bus."""
import os
import queue
import socket
import struct
import threading
import time

from .rfb import RfbClient

# VYM2 frame types, and the keepalive capability of a Hello.
VYM2_HELLO, VYM2_DATA, VYM2_PING, VYM2_GOODBYE = 1, 2, 3, 4
VYM2_HELLO_ACK, VYM2_PONG, VYM2_SESSION_ERROR = 0x81, 0x83, 0xFF
VYM2_KEEPALIVE = 1


def vym2_frame(kind, payload=b""):
    return b"VYM2" + struct.pack("<BBHI", kind, 0, 0, len(payload)) + payload


PHONE_SERIAL = "R58M40K7ZQ"


def switching_phone(**aoa):
    """A phone in its normal mode at 1-4 of the simulated bus that speaks the accessory protocol and
    comes back in accessory mode (0x18D1:0x2D01) with the same serial; aoa adds or replaces members of
    its accessory switch."""
    mtp = {"class": [6, 1, 1], "endpoints": [{"address": 0x81, "attributes": 2},
                                             {"address": 0x01, "attributes": 2}]}
    return {"bus": 1, "ports": [4], "vendorId": 0x04E8, "productId": 0x6860, "serial": PHONE_SERIAL,
            "manufacturer": "samsung", "product": "SM-X200",
            "configurations": [{"value": 1, "interfaces": [{"altSettings": [mtp]}]}],
            "aoa": dict({"version": 2, "returnAfterMs": 300, "returnProduct": 0x2D01}, **aoa)}


class FakeTablet:
    """The tablet's app on an accessory of the simulated bus: it connects to the bus's bridge socket
    of the device at location ("usb-<location>.sock" beside the machine file) and speaks VYM2 there.
    A reader thread parses the server's frames: they queue for frame() (Pings are answered unless
    answer_pings is off, so the tablet can fall silent), and once rfb() has made the relay, the
    payloads of Data frames go to its RFB client instead, whose bytes leave as Data frames."""

    def __init__(self, folder, location, timeout=30.0, answer_pings=True):
        path = os.path.join(folder, "usb-%s.sock" % location)
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.answer_pings = answer_pings
        self.frames = queue.Queue()
        self.send_lock = threading.Lock()
        self.relay = None
        self.relay_lock = threading.Lock()
        self.closed = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.end_rfb()

    # -- Sending --

    def send(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def send_frame(self, kind, payload=b""):
        self.send(vym2_frame(kind, payload))

    def hello(self, caps=0, version=3):
        self.send_frame(VYM2_HELLO, struct.pack("<HI", version, caps))

    def data(self, payload):
        self.send_frame(VYM2_DATA, payload)

    def ping(self, token):
        self.send_frame(VYM2_PING, struct.pack("<Q", token))

    def goodbye(self, reason=0):
        self.send_frame(VYM2_GOODBYE, bytes([reason]))

    # -- Receiving --

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _read(self):
        try:
            while True:
                header = self._recv_exact(12)
                if header is None or header[:4] != b"VYM2":
                    break
                kind, _, _, length = struct.unpack("<BBHI", header[4:])
                payload = self._recv_exact(length) if length else b""
                if payload is None:
                    break
                self._take(kind, payload)
        except OSError:
            pass
        self.closed.set()
        self.frames.put(None)
        self.end_rfb()

    def _take(self, kind, payload):
        if kind == VYM2_PING and self.answer_pings:
            self.send_frame(VYM2_PONG, payload[:8])
        with self.relay_lock:
            relay = self.relay if kind == VYM2_DATA else None
        if relay:
            try:
                relay.sendall(payload)
            except OSError:
                pass
            return
        self.frames.put((kind, payload))

    def frame(self, timeout=30.0):
        """The next queued frame as (type, payload); None when the bridge closed or nothing came."""
        try:
            return self.frames.get(timeout=timeout)
        except queue.Empty:
            return None

    def expect(self, kind, timeout=30.0):
        """The payload of the next frame of type kind; frames of other types before it are skipped.
        None when the bridge closed or none came in time."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.frame(max(0.0, deadline - time.monotonic()))
            if got is None:
                return None
            if got[0] == kind:
                return got[1]

    def rfb(self, received=b"", **options):
        """An RfbClient whose stream is the Data frames of the open session. received: Data payload
        bytes the test has already taken from the queue, handed to the client first."""
        ours, theirs = socket.socketpair()
        with self.relay_lock:
            pending, others = [received], []
            while True:
                try:
                    got = self.frames.get_nowait()
                except queue.Empty:
                    break
                if got is not None and got[0] == VYM2_DATA:
                    pending.append(got[1])
                else:
                    others.append(got)
            for got in others:
                self.frames.put(got)
            ours.sendall(b"".join(pending))
            self.relay = ours
        threading.Thread(target=self._pump, args=(ours,), daemon=True).start()
        return RfbClient(None, sock=theirs, **options)

    def end_rfb(self):
        """Ends the relay of rfb(): later Data frames queue again (for the next session's client)."""
        with self.relay_lock:
            relay, self.relay = self.relay, None
        if relay:
            # Wakes a reader thread blocked on the relay, whose client no longer reads.
            try:
                relay.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            relay.close()

    def _pump(self, relay):
        try:
            while True:
                chunk = relay.recv(65536)
                if not chunk:
                    return
                self.data(chunk)
        except OSError:
            return
