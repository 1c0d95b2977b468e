"""The capture fit on the GPU: the real VymoraServer with -R 1584 1184 on monitors of several sizes and a
Raw client on 127.0.0.1. A run whose reducer is ready and a run without d3dcompiler (every frame scaled
on the CPU) must serve byte-identical framebuffers; the crop and the doubling also equal the monitor's
picture cut or doubled here. The server binds its fixed trace port, so the file runs in a private
network namespace."""
import time
import unittest

import vytest

vytest.enter_private_network()

PRIMARY = "\\\\.\\DISPLAY1"
TARGET = (1584, 1184)


def cropped(picture, width, height):
    x0, y0 = (width - TARGET[0]) // 2, (height - TARGET[1]) // 2
    return b"".join(picture[((y + y0) * width + x0) * 4:((y + y0) * width + x0 + TARGET[0]) * 4]
                    for y in range(TARGET[1]))


def doubled(picture, width, height):
    out = bytearray()
    for y in range(height):
        source = picture[y * width * 4:(y + 1) * width * 4]
        row = bytearray(len(source) * 2)
        for byte in range(4):
            row[byte::8] = source[byte::4]
            row[4 + byte::8] = source[byte::4]
        out += row + row
    return bytes(out)


class GpuReductionTest(unittest.TestCase):
    def on_cpu(self, width, height, picture):
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, width, height, primary=True)], [picture],
                                "-R", *map(str, TARGET), machine={"faults": {"D3DCompile": {"missing": True}}})
        self.assertTrue(any("no d3dcompiler" in line for line in run.server.out_lines))
        return bytes(run.client.fb)

    def on_gpu(self, width, height, picture, want):
        first = vytest.noise_picture(width, height, seed=width + 1)
        run = vytest.CaptureRun(self, [vytest.monitor(PRIMARY, 0, 0, width, height, primary=True)], [first],
                                "-R", *map(str, TARGET))
        self.assertTrue(self.await_reducer(run, width, height, first), run.server.out_lines)
        run.machine.present(0, bytes(picture), dirty=[[0, 0, width, height]])
        self.assertIsNotNone(run.updates_until(want), "the client never saw the reduced present")

    @staticmethod
    def await_reducer(run, width, height, first):
        """The shader compiles beside the capture and the first frame after it is done takes it up: on a
        busy machine the frames of the start can all come first, and a still screen brings no other.
        A small block at the centre, inside every fit's picture, changes until a frame finds it ready."""
        def ready(line):
            return "GPU reduction ready" in line
        nudged = bytearray(first)
        block = [width // 2, height // 2, width // 2 + 8, height // 2 + 8]
        deadline = time.monotonic() + vytest.SERVER_START_SECONDS
        shade = 0
        while not any(ready(line) for line in run.server.out_lines):
            if time.monotonic() > deadline:
                return False
            shade = (shade + 1) % 256
            vytest.fill_rect(nudged, width, block, bytes([shade, 255 - shade, 0, 255]))
            run.machine.present(0, bytes(nudged), dirty=[block])
            run.client.request(True)
            run.client.read_update()
            run.server.wait_stdout(ready, 0.1)
        return True

    def check(self, width, height, expected=None):
        picture = vytest.noise_picture(width, height, seed=width)
        fb = self.on_cpu(width, height, picture)
        self.assertEqual(len(fb), TARGET[0] * TARGET[1] * 4)
        if expected:
            self.assertEqual(fb, expected(picture, width, height))
        self.on_gpu(width, height, picture, fb)

    def test_a_slightly_larger_monitor_is_cropped_alike(self):
        self.check(1600, 1200, cropped)

    def test_a_half_size_monitor_is_doubled_alike(self):
        self.check(792, 592, doubled)

    def test_a_wide_monitor_is_letterboxed_alike(self):
        self.check(1920, 1080)

    def test_a_small_monitor_is_enlarged_alike(self):
        self.check(1280, 720)


if __name__ == "__main__":
    unittest.main()
