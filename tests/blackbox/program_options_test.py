"""The server program's command line, seen from outside: help and version, the option checks that
refuse a command line, and the summary lines that report what the options turned on.

Every run reaches the option step, which starts the trace server on its fixed port, and some would
start the beacon, so the whole file runs in a private network namespace. Runs whose summary is
checked end with "-p 0": the port is checked after the summary is printed, so the run stops there
with exit code 1 without starting anything."""
import subprocess
import unittest

import vytest

vytest.enter_private_network()

RULE = "=" * 50


def run(*args, stdin=subprocess.DEVNULL):
    proc = subprocess.run([vytest.server_path(), *args], stdin=stdin, capture_output=True, timeout=120)
    out = proc.stdout.decode("utf-8", "replace").splitlines()
    err = vytest.without_display_log(proc.stderr.decode("utf-8", "replace").splitlines())
    return proc.returncode, out, err


def summary(*args):
    """The summary lines of a run stopped by a bad port, without the priority line (which depends on
    the rights of the user running the tests)."""
    rc, out, err = run(*args, "-p", "0")
    assert rc == 1, (rc, out, err)
    assert err[-1] == "Invalid port number: 0", err
    return [line for line in out if line != "process priority raised (above normal)"], err[:-1]


class HelpAndVersion(unittest.TestCase):
    def test_version(self):
        rc, out, err = run("--version")
        self.assertEqual(rc, 0)
        self.assertEqual(out, ["Vymora server 26.8.14"])
        self.assertEqual(err, [])

    def test_help_lists_every_option_with_its_value_name(self):
        rc, out, _ = run("--help")
        self.assertEqual(rc, 0)
        text = "\n".join(out)
        self.assertIn("Vymora server", out[1])
        for option in ["-p, --port <port>", "--capture <backend>", "-j, --jpeg-quality <quality>",
                       "--video-hz <hz>", "--video-bitrate <kbps>", "--install-driver <inf>",
                       "--usb-bench <seconds>", "--usb-bench-frame <kib>", "--usb-debug <level>",
                       "--fps <fps>", "--ipc <path>", "-T, --test-pattern", "-R, --resize",
                       "-N, --color-matrix", "--setup-mode", "--stop", "--usb-probe-readonly"]:
            self.assertIn(option, text)
        self.assertNotIn(RULE, text)


class BadCommandLines(unittest.TestCase):
    CASES = [
        (["-p", "0"], "Invalid port number: 0"),
        (["-p", "70000"], "Invalid port number: 70000"),
        (["-p", "http"], "Invalid port number: http"),
        (["-N", "1", "2"], "Color matrix (-N) requires 1 number (dim all channels), 3 numbers"),
        (["-N", "nan"], "Color matrix (-N) requires 1 number"),
        (["-N", "1e41"], "Color matrix (-N) values are too large"),
        (["--capture", "foo"], '--capture: no such backend as "foo"; it is one of auto, dda, wgc, gdi, idd'),
        (["--video-hz", "10"], "--video-hz must be between 15 and 240"),
        (["--video-bitrate", "100"], "--video-bitrate must be between 500 and 100000"),
        (["--fps", "0"], "Invalid FPS value: 0 (must be 1-120)"),
        (["-j", "0"], "Invalid JPEG quality: 0 (must be 1-100)"),
        (["-j"], "Vymora server: Missing value after '-j'."),
        (["-s", "abc"], "Invalid chroma subsampling threshold: abc (must be 1-100)"),
        (["--no-such-option"], "Vymora server: Unknown option 'no-such-option'."),
        (["-T", "100000x100000"], "Test pattern 100000x100000 is too large"),
        (["-T", "9000x9000"], "Test pattern 9000x9000 is too large"),
        (["-R", "20000", "100"], "Resize 20000x100 is too large"),
        (["--usb-bench", "3601"], "Invalid --usb-bench seconds: 3601 (must be 0-3600)"),
        (["--usb-bench", "-1"], "Invalid --usb-bench seconds: -1 (must be 0-3600)"),
        (["--usb-bench", "abc"], "Invalid --usb-bench seconds: abc (must be 0-3600)"),
        (["--install-usb-driver", ""],
         "[usb] error: no USB driver package in this build (driver\\VymoraAoa.inf is missing)"),
        (["--install-usb-driver"], "Vymora server: Missing value after '--install-usb-driver'."),
        # Only the first one-shot command in their fixed order runs; --stop comes last.
        (["--stop", "--uninstall-usb-driver", "x", "--repair-driver"],
         "there is no virtual display device to restart"),
    ]

    def test_each_exits_1_with_one_line_and_no_banner(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual(rc, 1)
                self.assertEqual(len(err), 1, err)
                self.assertTrue(err[0].startswith(message), err[0])
                self.assertNotIn(RULE, out)


class SummaryLines(unittest.TestCase):
    PLAIN = ["video ceiling: 90Hz over the network",
             "enabled: keyswap (swap meta and alt)",
             "enabled: clipboard",
             "enabled: third-party client compatibility",
             "enabled: cursor",
             "enabled: cursor position broadcast",
             "enabled: HyperJPG",
             "enabled: test pattern 800x600"]

    def test_plain_test_pattern_run(self):
        out, err = summary("-T")
        self.assertEqual(out, self.PLAIN)
        self.assertEqual(err, [])

    def test_raw_values_are_read_after_their_options(self):
        out, err = summary("-c", "25", "-g", "g", "b", "-f", "100", "50", "-w", "3", "5", "-r", "h",
                           "-n", "64", "-N", "64", "50", "25", "-k", "!", "-Q", "@", "-b", "!", "-y", "!",
                           "-s", "!", "80", "-j", "80", "-R", "1584", "1184", "!", "-T", "1920x1080")
        self.assertEqual(err, [])
        self.assertEqual(out, [
            "video ceiling: 90Hz over the network",
            "enabled: night mode (64% brightness)",
            "enabled: color matrix",
            "enabled: keyswap (ctrl-to-meta: LCtrl->Meta, RCtrl->LCtrl, RAlt->RMeta)",
            "enabled: clipboard",
            "enabled: force 6-bit color with Bayer dithering (RGB222 in 8bpp)",
            "enabled: virtual cursor with size=25, border=1",
            "enabled: grayscale (channels: G+B)",
            "enabled: fine scrolling (100 pixels vertical, 50 pixels horizontal)",
            "enabled: wheel scrolling 3 lines vertical, 5 lines horizontal",
            "enabled: scroll inversion, HORIZONTAL only",
            "enabled: third-party client compatibility",
            "enabled: cursor (RichCursor legacy mode)",
            "enabled: cursor position broadcast",
            "enabled: HyperJPG with DEBUG MODE",
            "enabled: 1584x1184 resize cursor",
            "enabled: test pattern 1920x1080"])

    def test_options_without_their_values_and_with_bad_ones(self):
        out, err = summary("-c", "0", "-g", "x", "r", "-f", "-w", "-r", "vh", "-n", "0", "-k", "@", "-Q", "!",
                           "-b", "-y", "-z", "-C", "-x", "-i", "-d", "-q", "-m", "-t", "--capture", "gdi",
                           "--video-hz", "120", "--video-codec", "-R", "0", "900", "-T", "1920X1080")
        # The gray mode reads no letter after the word it refuses.
        self.assertEqual(err, ["Ignoring argument: r (no option takes it)",
                               "Invalid night mode brightness: 0 (must be 1-100), using 50",
                               "Invalid virtual cursor size: 0 (must be 1-100), using 3",
                               "Invalid gray mode channel: x (must be r, g or b), using R+G+B",
                               "Invalid resize size: 0 900, using 1584x1184",
                               "Invalid test pattern size: 1920X1080, using 800x600"])
        self.assertEqual(out, [
            "video ceiling: 120Hz over the network",
            "enabled: video codec (6000 kbit/s)",
            "enabled: server-side cursor",
            "enabled: display helper",
            "enabled: night mode (50% brightness)",
            "enabled: keyswap (ctrl-to-meta+click: LCtrl->Meta, RAlt->LCtrl, RCtrl->LeftClick)",
            "enabled: quantization (6-bit color depth, 64 shades)",
            "enabled: force 6-bit color (RGB222 in 8bpp)",
            "enabled: ignore middle mouse button",
            "enabled: sticky keys",
            "enabled: capture backend gdi",
            "enabled: virtual cursor with size=3, border=1",
            "enabled: grayscale (channels: R+G+B)",
            "enabled: fine scrolling (30 pixels per wheel event)",
            "enabled: wheel scrolling 1 lines per wheel event",
            "enabled: scroll inversion, BOTH vertical and horizontal",
            "enabled: request-response update mode (inverted from Vy default)",
            "enabled: 1584x1184 resize",
            "enabled: test pattern 800x600"])

    def test_words_the_value_flags_do_not_take_are_named_with_what_is_used(self):
        out, err = summary("-R", "900", "-r", "x", "-k", "y", "-Q", "z", "-g", "r", "q", "-T")
        self.assertEqual(err, ["Invalid keyswap mode: y (must be ! or @), using no keyswap",
                               "Invalid force format mode: z (must be ! or @), using 15-bit color",
                               "Invalid gray mode channel: q (must be r, g or b), using R",
                               "Invalid reverse scroll axes: x (must be v or h or vh or hv), using v",
                               "Invalid resize size: 900 (needs a width and a height), using 1584x1184"])
        self.assertIn("enabled: scroll inversion, VERTICAL only", out)

    def test_words_no_option_takes_are_named_once_each(self):
        out, err = summary("stray", "-c", "25", "2", "7", "-b", "on", "-T")
        self.assertEqual(err, ["Ignoring argument: stray (no option takes it)",
                               "Ignoring argument: 7 (no option takes it)",
                               "Ignoring argument: on (no option takes it)"])
        self.assertIn("enabled: virtual cursor with size=25, border=2", out)

    def test_usb_implies_the_own_protocol(self):
        out, _ = summary("--usb", "-T")
        self.assertEqual(out[0], "enabled: accessory mode")
        self.assertIn("enabled: Vy client protocol (implied by USB)", out)
        self.assertNotIn("enabled: third-party client compatibility", out)

    def test_no_arguments_without_a_console_use_the_tablet_defaults(self):
        proc = vytest.Program([vytest.server_path()])
        try:
            line = proc.wait_stdout(lambda l: l.startswith("enabled: 1584x1184"), timeout=60)
            self.assertEqual(line, "enabled: 1584x1184 resize cursor")
        finally:
            proc.stop()
        self.assertIn("enabled: server-side cursor", proc.out_lines)
        self.assertIn("enabled: display helper", proc.out_lines)
        self.assertNotIn("enabled: third-party client compatibility", proc.out_lines)
        self.assertNotIn("enabled: cursor", proc.out_lines)


if __name__ == "__main__":
    unittest.main()
