"""A large fit while the virtual display leaves and comes back amid presents: -R 1584 1184 upscales a
1024x768 virtual display (bilinear, letterboxed) beside a 1024x768 panel. Each cycle presents on the
virtual display every 50-100 ms for 0.4 s, detaches it, presents on the panel that stands in for
0.4 s, attaches it and presents on it for 0.5 s, then leaves the screen still; the tray turns the fit
to portrait and back while the panel stands in or just after the return, or leaves it. At each still
point every client of the own dialect (pushed) and of the standard one (requested), of several pixel
formats and encodings and the gray one, shows the virtual display fitted (vytest.sequence says how a
still point is proven). The own dialect starts the discovery beacon, so the file runs in a private
network namespace."""
import concurrent.futures
import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402
import vytest.sequence as sequence  # noqa: E402

vytest.enter_private_network()

SIZE = [1024, 768, 1]
LANDSCAPE, PORTRAIT = (1584, 1184), (1184, 1584)
PANEL, VIRTUAL = 0, 1
# When the tray turns the fit in each cycle.
CYCLES = ["while the panel stands in", "just after the return", None, "just after the return",
          "while the panel stands in"]
CONFIGS = ["idd,fit,own,pushed", "idd,fit,standard,requested"]


def presents(rng, screen, seconds):
    """Presents of cells on screen every 50-100 ms for about seconds."""
    steps, spent = [], 0.0
    while spent < seconds:
        pause = round(rng.uniform(0.05, 0.1), 3)
        spent += pause
        steps.append({"kind": "present", "pause": pause, "seed": rng.randrange(1 << 30), "screen": screen})
    return steps


def cycles_sequence(seed):
    """(initial state, steps) of every cycle, each ending in a still point."""
    rng = random.Random(seed)
    fit = LANDSCAPE
    steps = [{"kind": "still", "pause": 0.0}]

    def step(kind, **values):
        return dict(values, kind=kind, pause=round(rng.uniform(0.05, 0.1), 3), seed=rng.randrange(1 << 30))

    for turn in CYCLES:
        steps += presents(rng, VIRTUAL, 0.4) + [step("detach")] + presents(rng, PANEL, 0.2)
        if turn == "while the panel stands in":
            fit = PORTRAIT if fit == LANDSCAPE else LANDSCAPE
            steps.append(step("fit", fit=fit))
        steps += presents(rng, PANEL, 0.2) + [step("attach")] + presents(rng, VIRTUAL, 0.1)
        if turn == "just after the return":
            fit = PORTRAIT if fit == LANDSCAPE else LANDSCAPE
            steps.append(step("fit", fit=fit))
        steps += presents(rng, VIRTUAL, 0.4) + [{"kind": "still", "pause": round(rng.uniform(0.05, 0.1), 3)}]
    return {"screens": [SIZE, SIZE], "fit": LANDSCAPE, "seed": rng.randrange(1 << 30)}, steps


def run_config(name):
    """(name, report or None) of the cycles against a server of their own."""
    seed = 1
    run = sequence.SequenceRun(seed, sequence.Config.parse(name), replay="ctest -R blackbox.virtual_display_fit_test #",
                               drawn=cycles_sequence(seed))
    return name, run.run()


class VirtualDisplayLargeFitTest(unittest.TestCase):
    def test_every_client_shows_the_virtual_display_fitted_after_each_return(self):
        with concurrent.futures.ProcessPoolExecutor(max_workers=len(CONFIGS)) as pool:
            for name, report in pool.map(run_config, CONFIGS):
                with self.subTest(name):
                    self.assertIsNone(report, "\n" + str(report))


if __name__ == "__main__":
    unittest.main()
