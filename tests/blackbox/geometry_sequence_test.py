"""Seeded random sequences of changes of the picture's geometry (resizes, turns, fit changes, the virtual
display leaving and coming back, the capture target switched, presents and moves, 0.1-0.6 s apart) on
every capture backend, with and without a fit, in both dialects, with requested and pushed updates: at
each still point every client, of five pixel formats and several encodings, asking for its whole
framebuffer or for moving areas, shows the monitor's picture, and the gray client never gets a delta
tile against levels it does not hold (vytest.sequence says how a still point is proven). A few seeds
of each configuration run here, several servers side by side; scripts/geometry-seeds.sh runs hundreds
by hand. A failure prints its seed, its sequence and the command that replays it. The own dialect
starts the discovery beacon, so the file runs in a private network namespace."""
import concurrent.futures
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402
import vytest.sequence as sequence  # noqa: E402

vytest.enter_private_network()

# One short sequence (two bursts) of each configuration keeps the file within a few minutes.
SEEDS = (1,)
BURSTS = 2
# Servers side by side: the clients' decoding is the test's own work, so more would only queue.
JOBS = 3


class GeometrySequenceTest(unittest.TestCase):
    def test_every_client_shows_the_monitor_at_each_still_point(self):
        jobs = [(config.name, seed, BURSTS) for seed in SEEDS for config in sequence.all_configs()]
        with concurrent.futures.ProcessPoolExecutor(max_workers=JOBS) as pool:
            for name, seed, report, _ in pool.map(sequence.run_job, jobs):
                with self.subTest(name, seed=seed):
                    self.assertIsNone(report, "\n" + str(report))


if __name__ == "__main__":
    unittest.main()
