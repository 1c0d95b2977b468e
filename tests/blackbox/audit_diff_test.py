"""The tray's --audit-diff= one-shot on snapshot files written here: its argument, unreadable files,
moves below and above a tenth, the exceptions file beside the first snapshot, and items that are gone
or new. The program ends with 0 (matches), 1 (differences) or 2 (the comparison failed)."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vytest  # noqa: E402


def item(path, x=12.0, y=40.0, text=None, **members):
    entry = {"path": path, "file": "Tray.qml", "type": "Text" if text else "Rectangle", "x": x, "y": y,
             "w": 300.0, "h": 20.0, "opacity": 1.0}
    if text:
        entry.update({"text": text, "font": "Segoe UI/14/400/0.00"})
    entry.update(members)
    return entry


def snapshot(items):
    return {"window": "01-menu-open", "skin": "winui", "width": 360, "height": 400, "items": items}


BASE = [item("/ColumnLayout"), item("/ColumnLayout/Text", text="Mirror"), item("/ColumnLayout/Rectangle", y=60.0)]


class AuditDiff(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.folder = self._dir.name
        self.addCleanup(self._dir.cleanup)

    def write(self, name, content):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content, indent=4))
        return path

    def diff(self, value):
        """Runs the one-shot; (exit code, the audit records as "L text")."""
        with vytest.TrayHome() as home:
            code, _, err = home.run("--audit-diff=" + value)
        return code, vytest.audit_records(err)

    def compare(self, before, after, expected=None):
        a = self.write("a/A.json", snapshot(before))
        b = self.write("b/B.json", snapshot(after))
        if expected is not None:
            self.write("a/expected.txt", expected)
        code, records = self.diff(a + "," + b)
        return code, records, a + " -> " + b

    def test_a_value_that_is_not_two_paths_fails_with_the_comma_message(self):
        a = self.write("a.json", snapshot(BASE))
        for value in ("a.json", "a,b,c", ""):
            code, records = self.diff(value)
            self.assertEqual(code, 2, value)
            self.assertEqual(records, ["E --audit-diff= takes two paths separated by a comma"], value)
        code, records = self.diff(a + ",")
        self.assertEqual((code, records), (2, ["E cannot read "]))

    def test_files_that_hold_no_snapshot_fail_naming_the_file(self):
        good = self.write("good.json", snapshot(BASE))
        code, records = self.diff(os.path.join(self.folder, "missing.json") + "," + good)
        self.assertEqual((code, records), (2, ["E cannot read " + os.path.join(self.folder, "missing.json")]))
        broken = self.write("broken.json", "{")
        code, records = self.diff(broken + "," + good)
        self.assertEqual(code, 2)
        self.assertEqual(len(records), 1)
        self.assertTrue(records[0].startswith("E " + broken + ": "), records)
        self.assertGreater(len(records[0]), len("E " + broken + ": "))
        # Valid JSON that is no snapshot would otherwise match anything.
        for name, content in (("list.json", "[]"), ("bare.json", {"window": "x"})):
            other = self.write(name, content)
            code, records = self.diff(good + "," + other)
            self.assertEqual(code, 2, name)
            self.assertEqual(len(records), 1, records)
            self.assertTrue(records[0].startswith("E " + other + ": "), records)
        empty = self.write("empty.json", snapshot([]))
        code, records = self.diff(empty + "," + empty)
        self.assertEqual((code, records), (0, ["I %s -> %s: matches, 0 items" % (empty, empty)]))

    def test_identical_snapshots_match(self):
        code, records, header = self.compare(BASE, BASE)
        self.assertEqual((code, records), (0, ["I " + header + ": matches, 3 items"]))

    def test_a_tenth_of_a_pixel_is_no_move_and_two_tenths_are(self):
        nudged = [item("/ColumnLayout", x=12.1)] + BASE[1:]
        code, records, header = self.compare(BASE, nudged)
        self.assertEqual((code, records), (0, ["I " + header + ": matches, 3 items"]))
        moved = [item("/ColumnLayout", x=12.2)] + BASE[1:]
        code, records, header = self.compare(BASE, moved)
        self.assertEqual(code, 1)
        self.assertEqual(records, ["W moved /ColumnLayout  x 12.0->12.2",
                                   "W " + header + ": 1 differences over 3 items"])

    def test_an_expected_change_is_reported_with_its_reason_and_does_not_count(self):
        renamed = BASE[:1] + [item("/ColumnLayout/Text", text="Mirror screen")] + BASE[2:]
        code, records, header = self.compare(BASE, renamed, "/ColumnLayout/Text | text | renamed the mode\n")
        self.assertEqual(code, 0)
        self.assertEqual(records, ['I moved /ColumnLayout/Text  text "Mirror"->"Mirror screen"  [expected: renamed the mode]',
                                  "I " + header + ": matches (1 expected), 3 items"])

    def test_stars_comments_blank_lines_and_a_reason_holding_a_bar(self):
        after = [item("/ColumnLayout", x=20.0), item("/ColumnLayout/Text", text="Extend"),
                 item("/ColumnLayout/Switch"), item("/Footer", h=30.0)]
        expected = ("# the column was redesigned\n"
                    "\n"
                    "/ColumnLayout/*|*|new column | one switch\n"
                    "/Footer|x\n"
                    "/Footer|new|the footer came\n")
        code, records, header = self.compare(BASE, after, expected)
        self.assertEqual(code, 1)
        self.assertEqual(records, [
            "W expected.txt: need path|field|why, got /Footer|x",
            "W moved /ColumnLayout  x 12.0->20.0",
            "I gone  /ColumnLayout/Rectangle  [expected: new column | one switch]",
            'I moved /ColumnLayout/Text  text "Mirror"->"Extend"  [expected: new column | one switch]',
            "I new   /ColumnLayout/Switch  [expected: new column | one switch]",
            "I new   /Footer  [expected: the footer came]",
            "W " + header + ": 1 differences (4 expected) over 3 items"])

    def test_gone_and_new_items_line_up_with_moves_and_count(self):
        after = [item("/ColumnLayout", y=41.0), item("/ColumnLayout/Text", text="Mirror", w=310.0, opacity=0.5),
                 item("/Row")]
        code, records, header = self.compare(BASE, after)
        self.assertEqual(code, 1)
        self.assertEqual(records, [
            "W moved /ColumnLayout  y 40.0->41.0",
            "W gone  /ColumnLayout/Rectangle",
            "W moved /ColumnLayout/Text  w 300.0->310.0, opacity 1.0->0.5",
            "W new   /Row",
            "W " + header + ": 4 differences over 3 items"])


if __name__ == "__main__":
    unittest.main()
