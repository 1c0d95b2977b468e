"""Input injection end to end: the real VymoraServer and a standard RFB client whose KeyEvents and
PointerEvents reach the simulated PC's SendInput, read back from the machine's log of injected events
and its pointer: keysyms of every script as their characters, a keysym without one reported once, and
nothing left pressed when a client goes. Most runs use the test pattern (-T 1920x1080, whose capture
rectangle is the simulated monitor of the same size at the desktop's origin); the desktop runs capture
that monitor itself, check the client's picture against its framebuffer file byte for byte, and map
the pointer through a resize target both ways. The server binds its fixed trace port, so the file runs
in a private network namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

SHIFT_L, CONTROL_L, CONTROL_R, CAPS_LOCK, ALT_L = 0xFFE1, 0xFFE3, 0xFFE4, 0xFFE5, 0xFFE9
VK_CAPITAL, VK_LSHIFT, VK_LCONTROL, VK_LWIN = 0x14, 0xA0, 0xA2, 0x5B
WIDTH, HEIGHT = 1920, 1080
PRIMARY = "\\\\.\\DISPLAY1"
SCREEN = (0, 0, WIDTH, HEIGHT)


def keys(events):
    """Keyboard events as (virtual key or Unicode character, flags)."""
    return [(e["scan"] if e["flags"] & vytest.KEY_UNICODE else e["vk"], e["flags"])
            for e in events if e["type"] == "key"]


def mouse(events):
    """Mouse events as (flags, dx, dy, data)."""
    return [(e["flags"], e["dx"], e["dy"], e["data"]) for e in events if e["type"] == "mouse"]


class InputTest(unittest.TestCase):
    def start(self, *options):
        """The server on a machine of its own, with one 1920 x 1080 monitor, and a client past the
        handshake."""
        self.machine = vytest.Machine({"monitors": [vytest.monitor(PRIMARY, 0, 0, WIDTH, HEIGHT, primary=True)]})
        self.addCleanup(self.machine.close)
        port = vytest.free_port()
        self.server = self.machine.start_server("-T", "%dx%d" % (WIDTH, HEIGHT), "-p", str(port), *options)
        self.addCleanup(self.server.stop)
        self.assertIsNotNone(self.server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS),
                             self.server.err_lines)
        self.client = vytest.RfbClient(port)
        self.addCleanup(self.client.close)

    def absolute(self, x, y):
        return vytest.to_absolute(x, y, *SCREEN, virtual=SCREEN)

    def test_alt_l_reaches_windows_as_the_windows_key_in_the_default_mode(self):
        self.start()
        self.client.key(ALT_L, True)
        self.client.key(ALT_L, False)
        events = self.machine.wait_injected(2)
        self.assertEqual(keys(events), [(VK_LWIN, vytest.KEY_EXTENDED), (VK_LWIN, vytest.KEY_EXTENDED | vytest.KEY_UP)])
        self.assertEqual(events[0]["scan"], 0x5B)
        self.assertEqual(vytest.without_display_log(self.server.err_lines), [])

    def test_typing_chords_and_caps_lock(self):
        self.start("-k")
        self.client.send(b"".join([
            self.client.key_message(0xE9, True), self.client.key_message(0xE9, False),
            self.client.key_message(CONTROL_L, True), self.client.key_message(ord("c"), True),
            self.client.key_message(ord("c"), False), self.client.key_message(CONTROL_L, False),
            self.client.key_message(CAPS_LOCK, True), self.client.key_message(CAPS_LOCK, False)]))
        events = self.machine.wait_injected(8)
        up, uni = vytest.KEY_UP, vytest.KEY_UNICODE
        self.assertEqual(keys(events), [(0xE9, uni), (0xE9, uni | up), (VK_LCONTROL, 0), (0x43, 0), (0x43, up),
                                        (VK_LCONTROL, up), (VK_CAPITAL, 0), (VK_CAPITAL, up)])
        self.assertEqual(events[-1]["call"], events[-2]["call"])
        self.assertTrue(self.machine.read()["keyboard"]["capsLock"])

    def test_held_click_key_auto_repeat_gives_one_click_at_the_last_position(self):
        self.start("-k", "@")
        self.client.pointer(300, 200)
        for _ in range(3):
            self.client.key(CONTROL_R, True)
        self.client.key(CONTROL_R, False)
        events = self.machine.wait_injected(3)
        ax, ay = self.absolute(300, 200)
        self.assertEqual(mouse(events), [(vytest.ABSOLUTE_MOVE, ax, ay, 0), (vytest.ABSOLUTE_MOVE | 0x2, ax, ay, 0),
                                         (vytest.ABSOLUTE_MOVE | 0x4, ax, ay, 0)])
        self.assertEqual(keys(events), [])

    def test_pointer_and_wheel(self):
        self.start()
        self.client.pointer(792, 592)
        self.client.pointer(792, 592, 8)
        self.client.pointer(792, 592, 0)
        events = self.machine.wait_injected(2)
        ax, ay = self.absolute(792, 592)
        self.assertEqual(mouse(events), [(vytest.ABSOLUTE_MOVE, ax, ay, 0), (vytest.MOUSE_WHEEL, 0, 0, 120)])
        pointer = self.machine.read()["pointer"]
        self.assertEqual((pointer["x"], pointer["y"]), (792, 592))

    def test_minus_m_drops_the_middle_button(self):
        # The session's first event moves the pointer, to the origin as well, after its buttons.
        origin = (vytest.ABSOLUTE_MOVE, 0, 0, 0)
        middle = [(vytest.ABSOLUTE_MOVE | 0x20, 0, 0, 0), origin, (vytest.ABSOLUTE_MOVE | 0x40, 0, 0, 0)]
        for options, expected in (((), middle), (("-m",), [origin])):
            with self.subTest(options=options):
                self.start(*options)
                self.client.pointer(0, 0, 2)
                self.client.pointer(0, 0, 0)
                self.client.pointer(0, 0, 16)  # a marker: the events before it have been handled
                events = self.machine.wait_injected(len(expected) + 1)
                self.assertEqual(mouse(events), expected + [(vytest.MOUSE_WHEEL, 0, 0, -120)])

    def test_keysyms_of_other_scripts_type_their_characters(self):
        self.start()
        # EuroSign, Cyrillic_a, Greek_alpha, odoubleacute, dead_acute, then ISO_Level3_Shift twice
        # (no key here, no character) and Hyper_L (the same), and the Latin-1 marker a.
        typed = [(0x20AC, 0x20AC), (0x6C1, 0x430), (0x7E1, 0x3B1), (0x1F5, 0x151), (0xFE51, 0xB4)]
        silent = [0xFE03, 0xFE03, 0xFFED]
        self.client.send(b"".join(self.client.key_message(keysym, down)
                                  for keysym in [k for k, _ in typed] + silent + [ord("a")]
                                  for down in (True, False)))
        events = self.machine.wait_injected(2 * len(typed) + 2)
        up, uni = vytest.KEY_UP, vytest.KEY_UNICODE
        expected = [(c, flags) for _, c in typed + [(0, ord("a"))] for flags in (uni, uni | up)]
        self.assertEqual(keys(events), expected)
        self.server.stop()
        self.assertEqual([line for line in self.server.err_lines if "keysym" in line],
                         ["keysym 0xfe03 has no key and no character here: not typed (further ones are dropped "
                          "silently)"])

    def test_a_client_that_disconnects_leaves_nothing_pressed(self):
        self.start("-k")
        self.client.send(b"".join([
            self.client.key_message(CONTROL_L, True), self.client.key_message(ord("a"), True),
            self.client.key_message(SHIFT_L, True), self.client.key_message(0x263A + 0x1000000, True),
            self.client.pointer_message(10, 10, 1 | 4)]))
        held = self.machine.wait_injected(7)
        self.assertEqual(vytest.still_down(held),
                         {("vk", VK_LCONTROL), ("vk", 0x41), ("vk", VK_LSHIFT), ("unicode", 0x263A), "left", "right"})
        self.client.close()
        released = self.machine.wait_injected(len(held) + 6)
        self.assertEqual(vytest.still_down(released), set())
        self.assertEqual(vytest.without_display_log(self.server.err_lines), [])


class DesktopInputTest(unittest.TestCase):
    """The simulated desktop itself, captured by the server (no -T)."""

    def start(self, *options, encodings=(vytest.RAW,)):
        self.picture = vytest.noise_picture(WIDTH, HEIGHT, seed=3)
        self.machine = vytest.Machine()
        self.addCleanup(self.machine.close)
        self.machine.set_monitors([vytest.monitor(PRIMARY, 0, 0, WIDTH, HEIGHT, primary=True)], [self.picture])
        port = vytest.free_port()
        self.server = self.machine.start_server("-p", str(port), *options)
        self.addCleanup(self.server.stop)
        self.assertIsNotNone(self.server.wait_stdout(lambda line: "started server" in line, vytest.SERVER_START_SECONDS),
                             self.server.err_lines)
        self.client = vytest.RfbClient(port, encodings=list(encodings), framebuffer=True, timeout=30)
        self.addCleanup(self.client.close)

    def pointer(self):
        pointer = self.machine.read()["pointer"]
        return pointer["x"], pointer["y"]

    def test_keys_and_pointer_reach_the_desktop_the_client_sees(self):
        self.start()
        self.client.request()
        self.client.read_update()
        self.assertTrue(self.client.fb == self.picture, "the client's picture is not the monitor's")
        self.client.key(ALT_L, True)
        self.client.key(ALT_L, False)
        self.client.pointer(300, 200)
        events = self.machine.wait_injected(3)
        self.assertEqual(keys(events), [(VK_LWIN, vytest.KEY_EXTENDED), (VK_LWIN, vytest.KEY_EXTENDED | vytest.KEY_UP)])
        self.assertEqual(self.pointer(), (300, 200))

    def test_a_resize_target_maps_the_pointer_both_ways(self):
        self.start("-R", "1584", "1184", encodings=(vytest.RAW, vytest.CURSOR_WITH_ALPHA, vytest.POINTER_POS))
        self.assertEqual((self.client.width, self.client.height), (1584, 1184))
        self.client.pointer(792, 592)
        self.machine.wait_injected(1)
        self.assertEqual(self.pointer(), (WIDTH // 2, HEIGHT // 2))
        # The pointer goes to clients that take a cursor. The desktop stands still: whole updates, each
        # ending with the pointer when it moved.
        sent = []
        deadline = time.monotonic() + 30
        while (792, 592) not in sent and time.monotonic() < deadline:
            self.client.request()
            sent += [(x, y) for x, y, w, h, enc, body in self.client.read_update(decode=False)
                     if enc == vytest.POINTER_POS]
        self.assertIn((792, 592), sent)


if __name__ == "__main__":
    unittest.main()
