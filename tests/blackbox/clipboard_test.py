"""Clipboard sync between the PC and a standard RFB client, with the real VymoraServer on the test
pattern (-T) and the simulated machine's clipboard: a PC copy reaches the client once as ServerCutText
with LF line ends, the client's text lands on the PC clipboard with CRLF and is not sent back, also
after another program held the clipboard open for a moment (and a hold that lasts is reported), and
-x turns both directions off. The monitor is run in its window mode and, with the window class refused,
in its polling mode; with every window refused, clients' texts are refused and the PC's copy stays,
as it does when a stop comes while another program holds the clipboard.
The server binds its fixed trace port, so the file runs in a private network namespace."""
import signal
import struct
import subprocess
import sys
import time
import unittest

import vytest

vytest.enter_private_network()


class ClipboardTest(unittest.TestCase):
    def start(self, *options, faults=None, count_calls=()):
        """The server on a machine of its own and a client past its first full update."""
        self.machine = vytest.Machine({"faults": faults or {}, "countCalls": list(count_calls)})
        self.addCleanup(self.machine.close)
        self.port = vytest.free_port()
        self.server = self.machine.start_server("-T", "-p", str(self.port), *options)
        self.addCleanup(self.server.stop)
        self.assertIsNotNone(self.server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS),
                             self.server.err_lines)
        self.client = self.another_client(framebuffer=True)
        self.client.request()
        self.client.read_update()

    def another_client(self, framebuffer=False):
        client = vytest.RfbClient(self.port, encodings=[vytest.RAW], framebuffer=framebuffer)
        self.addCleanup(client.close)
        return client

    def wait_clipboard_text(self, want, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.machine.clipboard().get("text") == want:
                return want
            time.sleep(0.02)
        return self.machine.clipboard().get("text")

    def check_sync(self):
        self.assertIn("activated clipboard", self.server.out_lines)
        # The client's picture is the test pattern, decoded whole.
        self.assertEqual(vytest.picture_mismatches(self.client, vytest.identity), [])

        self.machine.copy_to_clipboard("x\r\ny")
        self.assertEqual(self.client.read_cut_text(), b"x\ny")
        self.machine.copy_to_clipboard("x\r\ny")
        self.machine.copy_to_clipboard(image=b"\x28\x00\x00\x00")
        self.assertTrue(self.client.nothing_within(1.0))

        self.client.send(self.client.cut_text_message(b"a\nb"))
        self.assertEqual(self.wait_clipboard_text("a\r\nb"), "a\r\nb")
        self.assertTrue(self.client.nothing_within(1.0))

        # After the client's own text went the other way, the next PC copy still comes through.
        self.machine.copy_to_clipboard("z")
        self.assertEqual(self.client.read_cut_text(), b"z")

    def test_text_travels_both_ways_through_the_listening_window(self):
        self.start()
        self.check_sync()

    def test_text_travels_both_ways_when_the_monitor_polls(self):
        self.start(faults={"RegisterClassExW": {"lastError": 8}})
        self.check_sync()

    def test_without_any_window_a_clients_text_is_refused_and_the_pcs_copy_stays(self):
        self.start(faults={"CreateWindowExW": {"lastError": 8}})
        self.assertIsNotNone(self.server.wait_stderr(
            lambda line: line == "clipboard monitor: no window to write with (error 8); clients' texts cannot be copied",
            60), self.server.err_lines)
        self.machine.copy_to_clipboard("the PC's copy")
        self.assertEqual(self.client.read_cut_text(), b"the PC's copy")
        self.client.send(self.client.cut_text_message(b"the client's text"))
        self.assertIsNotNone(self.server.wait_stderr(
            lambda line: line == "clipboard: no window to write with; the client's text was not copied", 60),
            self.server.err_lines)
        self.assertEqual(self.machine.clipboard().get("text"), "the PC's copy")

    def test_client_text_waits_out_a_brief_hold_and_a_long_one_is_reported(self):
        self.start()
        # Another program holds the clipboard open for a few tries, then lets go.
        self.machine.set_fault("OpenClipboard", lastError=5, times=5)
        self.client.send(self.client.cut_text_message(b"after a wait"))
        self.assertEqual(self.wait_clipboard_text("after a wait"), "after a wait")
        self.assertEqual(self.machine.read()["faults"]["OpenClipboard"]["times"], 0)

        self.machine.edit(lambda m: m["clipboard"].__setitem__("heldOpen", True))
        self.client.send(self.client.cut_text_message(b"lost"))
        self.assertIsNotNone(self.server.wait_stderr(
            lambda line: line == "clipboard: another program kept it open; the client's text was not copied", 20),
            self.server.err_lines)
        self.assertEqual(self.machine.clipboard().get("text"), "after a wait")

    def test_clients_holding_unfinished_texts_leave_room_for_another_clients_text(self):
        largest, ordinary = 8388600, 1024 * 1024
        # (what the holders do, and per holder: the length announced, the bytes sent)
        cases = [
            ("two send nothing of the largest texts, two all but the last byte",
             [(largest, 0), (largest, largest - 1)] * 2),
            ("33 send all but the last byte of 1 MiB texts, more than the budget between them",
             [(ordinary, ordinary - 1)] * 33),
        ]
        for what, holders in cases:
            with self.subTest(what):
                self.start()
                for length, sent in holders:
                    holder = self.another_client()
                    holder.request(False, 0, 0, 1, 1)
                    holder.read_update()
                    holder.send(struct.pack(">BxxxI", 6, length) + b"h" * sent)
                # The server has taken what the holders sent.
                deadline = time.monotonic() + 60
                while vytest.unread_bytes(self.port) > 0 and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.client.send(self.client.cut_text_message(b"o" * 100))
                self.assertEqual(self.wait_clipboard_text("o" * 100, 60), "o" * 100, self.server.err_lines)
                self.server.stop()

    def test_a_short_text_after_a_burst_of_the_largest_ones_reaches_the_clipboard(self):
        texts = 17
        # (what the clipboard does, the delay of each opening in milliseconds)
        # The slow opening is long beside a text's arrival, even on a loaded machine with the sanitizer
        # build, so that texts come during each write and some give way (at a second each, a loaded
        # machine once read the texts as slowly as they were written).
        cases = [("opens at once", 0), ("takes five seconds to open", 5000)]
        for what, delay in cases:
            with self.subTest(what):
                self.start(count_calls=["GetClipboardData"])
                if delay:
                    self.machine.set_fault("OpenClipboard", delay=delay)
                before = self.machine.clipboard().get("sequence", 0)
                # Each text as large as a message may carry: none of them may slow what the machine does
                # beside the clipboard, nor the short text that follows them.
                for n in range(texts - 1):
                    self.client.send(self.client.cut_text_message(bytes([0x61 + n]) * 8388600))
                self.client.send(self.client.cut_text_message(b"s" * 100))
                self.assertEqual(self.wait_clipboard_text("s" * 100, 120), "s" * 100, self.server.err_lines)
                # The clipboard's number steps once for every write; a stop lets the write under way end.
                self.server.stop()
                writes = self.machine.clipboard().get("sequence", 0) - before
                self.assertLessEqual(writes, texts)
                # The server's monitor owned each of its writes and read none of them back.
                self.assertEqual(self.machine.observed().get("calls", {}).get("GetClipboardData", 0), 0)
                if delay:
                    # The clipboard shows only the last text: those that came during a write gave way
                    # to the newest, and the last one written is the short text.
                    self.assertLess(writes, texts, "every text was written in turn")

    def test_the_servers_own_write_is_not_read_back_and_another_programs_copy_after_it_is(self):
        self.start(count_calls=["GetClipboardData", "GetClipboardOwner"])
        self.client.send(self.client.cut_text_message(b"m" * (1 << 20)))
        self.assertEqual(self.wait_clipboard_text("m" * (1 << 20)), "m" * (1 << 20))
        # The monitor has looked at the change of the server's write: the clipboard's owner.
        calls = self.machine.wait_observed(lambda o: o.get("calls", {}).get("GetClipboardOwner", 0) >= 1)
        self.assertGreaterEqual(calls.get("calls", {}).get("GetClipboardOwner", 0), 1)
        self.machine.copy_to_clipboard("theirs")
        self.assertEqual(self.client.read_cut_text(), b"theirs")
        calls = self.machine.wait_observed(lambda o: o.get("calls", {}).get("GetClipboardData", 0) >= 1)
        self.assertEqual(calls.get("calls", {}).get("GetClipboardData", 0), 1, "only the other program's copy is read")

    def test_a_stop_leaves_the_texts_that_wait_for_the_clipboard(self):
        self.start(count_calls=["OpenClipboard"])
        # Every write holds the clipboard for seconds: the clients' texts queue behind the first.
        self.machine.set_fault("OpenClipboard", delay=3000)
        before = self.machine.clipboard().get("sequence", 0)
        text = b"".join(b"line %06d of a text of a megabyte\n" % n for n in range(30000))
        for n in range(8):
            self.another_client().send(self.client.cut_text_message(b"%d " % n + text))
        self.machine.wait_observed(lambda o: o.get("calls", {}).get("OpenClipboard", 0) > 0)
        self.server.proc.send_signal(signal.SIGTERM)
        # The stop watchdog ends the process with 1: a 0 is a stop of its own.
        self.assertEqual(self.server.proc.wait(timeout=60), 0)
        clipboard = self.machine.clipboard()
        self.assertEqual(clipboard.get("sequence", 0), before + 1,
                         "the write under way finishes; the texts behind it are left")
        self.assertRegex(clipboard.get("text", "")[:40], r"^\d line 000000 ", "the write under way left no text")

    def test_a_stop_while_another_program_holds_the_clipboard_keeps_the_pcs_copy(self):
        self.start(count_calls=["OpenClipboard"])
        self.machine.copy_to_clipboard("the PC's copy")
        self.assertEqual(self.client.read_cut_text(), b"the PC's copy")
        # Another program holds the clipboard, and each of the write's tries to open it takes a while:
        # the write is still trying when the stop comes.
        # The monitor's read of the PC's copy is the one opening before the write's.
        before = self.machine.wait_observed(
            lambda o: o.get("calls", {}).get("OpenClipboard", 0) >= 1)["calls"]["OpenClipboard"]
        self.machine.set_fault("OpenClipboard", lastError=5, delay=500)
        self.client.send(self.client.cut_text_message(b"x" * 8388600))
        self.machine.wait_observed(lambda o: o.get("calls", {}).get("OpenClipboard", 0) > before)
        self.server.proc.send_signal(signal.SIGTERM)
        # The stop watchdog ends the process with 1: a 0 is a stop of its own.
        self.assertEqual(self.server.proc.wait(timeout=60), 0)
        self.server.drain(0)
        self.assertEqual([line for line in self.server.err_lines if line.startswith("clipboard:")],
                         ["clipboard: stopping; 1 client texts on their way are not copied"])
        self.assertEqual(self.machine.clipboard().get("text"), "the PC's copy")

    def test_a_stop_ends_at_once_whatever_texts_clients_sent(self):
        # (clients, each one's text, the bytes of each write)
        cases = [(40, 1024 * 1024, 1024), (8, 8388600, 8388600)]
        for clients, length, write in cases:
            with self.subTest(clients=clients, length=length, write=write):
                self.start(count_calls=["SetClipboardData"])
                senders = [self.another_client() for _ in range(clients)]
                for sender in senders:
                    # Past its setup, a client is never dropped for taking long to send.
                    sender.request(True, 0, 0, 1, 1)
                text = b"".join(b"line %06d of a client's text\n" % n for n in range(length // 30 + 1))[:length]
                message = self.client.cut_text_message(text)
                for at in range(0, len(message), write):
                    for sender in senders:
                        sender.send(message[at:at + write])
                # A text has reached the clipboard: the monitor has its change to read. Texts that
                # were complete before the writer came to them give way to the newest, so one write
                # may stand for them all.
                written = self.machine.wait_observed(lambda o: o.get("calls", {}).get("SetClipboardData", 0) >= 1, 60)
                self.assertGreaterEqual(written.get("calls", {}).get("SetClipboardData", 0), 1)
                self.server.proc.send_signal(signal.SIGTERM)
                # The stop watchdog ends the process with 1 after its line: a 0 is a stop of its own.
                code = self.server.proc.wait(timeout=60)
                self.server.drain()
                self.assertNotIn("shutdown taking too long so forcing exit!", self.server.err_lines)
                self.assertEqual(code, 0, self.server.err_lines[-20:])

    # The time from the signal to the exit is a figure of the machine's load, so it is only printed
    # here; what fails the test is a stop that waits for the watchdog.
    def test_a_stop_beside_busy_loops_ends_of_its_own_whatever_texts_are_in_flight(self):
        self.start()
        # Six programs that take all the processor they are given, as on a loaded machine.
        for _ in range(6):
            busy = subprocess.Popen([sys.executable, "-c", "while True: pass"])
            self.addCleanup(busy.wait)
            self.addCleanup(busy.kill)
        senders = [self.another_client() for _ in range(8)]
        for sender in senders:
            # Past its setup, a client is never dropped for taking long to send.
            sender.request(True, 0, 0, 1, 1)
        for n, sender in enumerate(senders):
            sender.send(self.client.cut_text_message(bytes([0x61 + n]) * 8388600))
        # The last text has left its client: the server is reading, converting or writing the texts.
        signalled = time.monotonic()
        self.server.proc.send_signal(signal.SIGTERM)
        code = self.server.proc.wait(timeout=60)
        took = time.monotonic() - signalled
        self.server.drain()
        self.assertNotIn("shutdown taking too long so forcing exit!", self.server.err_lines)
        self.assertEqual(code, 0, self.server.err_lines[-20:])
        print("the stop took %.2f s from the signal to the exit" % took)

    def test_the_text_whose_last_byte_came_last_ends_on_the_clipboard(self):
        self.start()
        large_client, small_client = self.another_client(), self.another_client()
        for client in (large_client, small_client):
            client.request(False, 0, 0, 1, 1)
            client.read_update()
        large_line = "client text of 8388600 bytes received"
        # How long before the short text the large one's last byte came, in seconds.
        for n, gap in enumerate((0, 0.02, 0.1, 0.3)):
            with self.subTest(gap=gap):
                large_client.send(self.client.cut_text_message(bytes([0x61 + n]) * 8388600))
                self.assertIsNotNone(self.server.wait_stdout(lambda line: line == large_line, 60))
                time.sleep(gap)
                small = "%d" % n + "s" * 99
                small_client.send(self.client.cut_text_message(small.encode()))
                written = self.wait_clipboard(small)
                self.assertIsNotNone(written, self.machine.clipboard())
                # The large client's next message is read once its text has gone on to the writer:
                # nothing of it is written after the short text, so the next text is the next write.
                large_client.request(False, 0, 0, 1, 1)
                large_client.read_update()
                after = "%d" % n + "a" * 99
                small_client.send(self.client.cut_text_message(after.encode()))
                self.assertEqual(self.wait_clipboard(after).get("sequence", 0), written.get("sequence", 0) + 1)

    def wait_clipboard(self, text, seconds=60):
        """The clipboard (its text and sequence number, read together) once it holds text and is closed:
        the number steps when the write closes it; None if it does not within the time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            clipboard = self.machine.clipboard()
            if clipboard.get("text") == text and "openBy" not in clipboard:
                return clipboard
            time.sleep(0.005)
        return None

    def test_minus_x_turns_the_sync_off(self):
        self.start("-x")
        self.machine.copy_to_clipboard("x\r\ny")
        self.assertTrue(self.client.nothing_within(1.5))
        self.client.send(self.client.cut_text_message(b"a\nb"))
        self.client.request(True, 0, 0, 1, 1)
        self.client.read_update()
        time.sleep(0.5)
        self.assertEqual(self.machine.clipboard().get("text"), "x\r\ny")
        self.server.stop()
        self.assertNotIn("activated clipboard", self.server.out_lines)
        self.assertNotIn("cannot activate clipboard!", self.server.err_lines)


if __name__ == "__main__":
    unittest.main()
