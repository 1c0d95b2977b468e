"""Runs the geometry sequences by hand: scripts/geometry-seeds.sh starts it against a build. The server's
own dialect starts the discovery beacon, so it runs in a private network namespace."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402
import vytest.sequence  # noqa: E402

vytest.enter_private_network()

if __name__ == "__main__":
    raise SystemExit(vytest.sequence.main())
