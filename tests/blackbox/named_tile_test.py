"""Named tiles from the server program in the own client protocol mode: a client that lists JPEG (21)
and named tiles (23) watches the moving test pattern, which repeats every 64 steps. New tiles carry
the next id and a whole JPEG after its length; the tiles that come back are named by ids the client
still holds when it keeps the 128 tiles most recently sent or named."""
import collections
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402

vytest.enter_private_network()

JPEG, NEW_TILE, NAMED_TILE = vytest.JPEG, vytest.NEW_NAMED_TILE, vytest.NAMED_TILE
HELD = 128


def read_tiles(client):
    """One FramebufferUpdate of named tiles as (x, y, w, h, encoding, id, jpeg)."""
    tiles = []
    for x, y, w, h, enc, body in client.read_update():
        assert enc in (NEW_TILE, NAMED_TILE), "unexpected encoding %d" % enc
        (tile_id,) = struct.unpack(client.e + "Q", body[:8])
        tiles.append((x, y, w, h, enc, tile_id, body[8:]))
    return tiles


class NamedTileTest(unittest.TestCase):
    def test_returning_tiles_are_named_by_ids_the_client_holds(self):
        server = vytest.ServerProgram("-T", "320x240", "-z")
        self.addCleanup(server.stop)
        client = vytest.RfbClient(server.port, encodings=(JPEG, NAMED_TILE), own=True)
        self.addCleanup(client.close)
        client.request(False)

        held = collections.OrderedDict()  # the client's tiles, most recently used last
        next_id = 1
        named = 0
        deadline = time.monotonic() + 30.0
        while named < 20 and time.monotonic() < deadline:
            for x, y, w, h, enc, tile_id, jpeg in read_tiles(client):
                where = "tile %dx%d at %d,%d" % (w, h, x, y)
                if enc == NEW_TILE:
                    self.assertEqual(tile_id, next_id, where)
                    next_id += 1
                    self.assertTrue(jpeg.startswith(b"\xff\xd8") and jpeg.endswith(b"\xff\xd9"), where)
                    held[tile_id] = True
                    if len(held) > HELD:
                        held.popitem(last=False)
                else:
                    self.assertIn(tile_id, held, where)
                    held.move_to_end(tile_id)
                    named += 1
        self.assertGreaterEqual(named, 20, "the repeating pattern never came back by name")


if __name__ == "__main__":
    unittest.main()
