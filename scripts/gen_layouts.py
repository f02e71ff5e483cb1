#!/usr/bin/env python3
"""Writes the embedded keyboard layout files resources/Audion_Configs/<code>.ini.

Each model is described by its physical key grid (one string per row, top row
first, 'x' for a key, '.' for none). A key at column c, row r owns the frame
slot 8 + 18c + 3r, except where a model moves a key onto a neighbouring
column's slot. The rings of "Dazzling_rock" and the flowers of
"Blooming_passion" are grown around a centre key by key distance; some models
carry the groups of a larger model instead.

The files are UTF-8 with a byte-order mark and CRLF line ends; list values are
double-quoted so that the INI reader returns them as one text.

Run from the repository root: scripts/gen_layouts.py
"""

import os
import sys

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources",
                       "Audion_Configs")
EFFECT_TYPES = "169|170|171|172|173|180|428"
BLOOMING_NAME = "百花争艳-激情"
DAZZLING_NAME = "光彩夺目-摇滚"
FRAME_LAST_KEY_OFFSET = 517  # red byte of the last key slot of the 520-byte frame

# The 15-column, 6-row model, written out by hand.
REFERENCE_CODE = "0f00000000e7"
REFERENCE = [
    ("DeviceConfig", [
        ("AudionCount", "7"),
        ("AudionTyp", EFFECT_TYPES),
    ]),
    ("Key_Columns", [
        ("Index_numble", "6"),
        ("RowButton_1", '"8,-1,44,62,80,98,116,134,152,170,188,206,224, 242,-1"'),
        ("RowButton_2", '"11,29,47,65,83,101,119,137,155,173,191,209,227,245,263"'),
        ("RowButton_3", '"14,32,50,68,86,104,122,140,158,176,194,212,230,248,266"'),
        ("RowButton_4", '"17,-1,35,53,71,89,107,125,143,161,179,197,215,251,269"'),
        ("RowButton_5", '"20,-1,38,56,74,92,110,128,146,164,182,200,218,254,272"'),
        ("RowButton_6", '"23,41,59,-1,-1,-1,113,-1,-1,-1,167,185,239,257,275"'),
    ]),
    ("Key_Rows", [
        ("Index_numble", "15"),
        ("RowButton_1", '"23,20,17,14,11,8"'),
        ("RowButton_2", '"41,-1,35,32,29,-1"'),
        ("RowButton_3", '"59,38,53,50,47,44"'),
        ("RowButton_4", '"-1,56,71,68,65,62"'),
        ("RowButton_5", '"-1,74,89,86,83,80"'),
        ("RowButton_6", '"-1,92,107,104,101,98"'),
        ("RowButton_7", '"113,110,125,122,119,116"'),
        ("RowButton_8", '"-1,128,143,140,137,134"'),
        ("RowButton_9", '"-1,146,161,158,155,152"'),
        ("RowButton_10", '"-1,164,179,176,173,170"'),
        ("RowButton_11", '"167,182,197,194,191,-1"'),
        ("RowButton_12", '"185,200,215,212,209,188"'),
        ("RowButton_13", '"239,218,-1,230,227,206"'),
        ("RowButton_14", '"257,254,251,248,245,224"'),
        ("RowButton_15", '"275,272,269,266,263,242"'),
    ]),
    ("Blooming_passion", [
        ("other", BLOOMING_NAME),
        ("Index_numble", "5"),
        ("RowButton_1", '"14|11,29,32,17|20,35,50,47,8,|44,65,68,53,38,41,23|59,56,71,86,83,62'
                        '|80,101,104,89,74|92,107,122,119,98,113"'),
        ("RowButton_2", '"8,11|29,44,14|32,47,62,17|80,65,50,35,20,23|38,53,68,83,98,41'
                        '|101,86,71,56,59"'),
        ("RowButton_3", '"104|101,86,107,122,119,89|83,68,71,74,92,125,140,137,116,98'
                        '|80,65,50,53,56,113,110,143,158,155,134'
                        '|62,47,32,35,38,59,113,161,128,176,173,152'
                        '|44,29,14,17,20,41,146,179,194,191,170"'),
        ("RowButton_4", '"158|155,140,143,161,176,173|137,122,125,128,146,179,194,191,152,134'
                        '|116,119,104,107,110,164,197,212,209,170'
                        '|98,101,86,89,92,113,182,215,230,227,188"'),
        ("RowButton_5", '"278,242,281|224,245,284,248|206,227,230,251,287'
                        '|188,209,212,215,254,272,290|170,191,194,197,200,203,257,275,293'
                        '|152,173,176,179,182,185"'),
    ]),
    ("Dazzling_rock", [
        ("other", DAZZLING_NAME),
        ("Index_numble", "9"),
        ("RowButton_1", '"140"'),
        ("RowButton_2", '"137,155,158,143,125,122"'),
        ("RowButton_3", '"119,104,107,110,116,134,152,173,176,161,146,128"'),
        ("RowButton_4", '"98,101,86,89,92,164,179,194,191,170"'),
        ("RowButton_5", '"80,83,68,71,74,182,197,212,209,188"'),
        ("RowButton_6", '"62,65,50,53,56,113,185,200,215,230,227,206"'),
        ("RowButton_7", '"44,47,32,35,38,59,203,254,251,233,245,224"'),
        ("RowButton_8", '"26,29,14,17,20,41,239,257,272,287,284,260"'),
        ("RowButton_9", '"8,11,23,275,293,290,281,278"'),
    ]),
]


class Model:
    """A keyboard model drawn as a key grid.

    grid        rows top first, one character per column ('x' key, '.' none)
    first_slot  slot row of the top grid row (1 on the five-row model, whose
                missing function row leaves the top slot of every column free)
    moves       {(column, row): slot column} for keys wired to a neighbour's slot
    rings       Dazzling_rock ring count and centre (column, row)
    flowers     Blooming_passion ring counts, centres spread across the board
    groups_from code of a larger model whose Blooming/Dazzling groups are copied
    declared_columns  Key_Rows/Index_numble when it differs from the columns listed
    extra_entry {column: offset} one more entry on top of that Key_Rows column
    duplicate_last_ring  the last ring is filed under the previous ring's key
    spaced_keys sections whose keys stand with a blank before the '='
    blocks      columns where a block of keys begins after a gap on the real
                keyboard (navigation cluster, number pad): Key_Columns/Blocks,
                read by the page's live view only
    """

    def __init__(self, code, grid, rings, centre, first_slot=0, moves=None,
                 flowers=(7, 6, 6, 5, 6), groups_from=None, declared_columns=None,
                 extra_entry=None, duplicate_last_ring=False, spaced_keys=(), blocks=()):
        self.code = code
        self.grid = grid
        self.rows = len(grid)
        self.columns = len(grid[0])
        assert all(len(row) == self.columns for row in grid), code
        self.first_slot = first_slot
        self.moves = moves or {}
        self.ring_count = rings
        self.centre = centre
        self.flowers = flowers
        self.groups_from = groups_from
        self.declared_columns = declared_columns
        self.extra_entry = extra_entry or {}
        self.duplicate_last_ring = duplicate_last_ring
        self.spaced_keys = spaced_keys
        self.blocks = blocks

    def has_key(self, c, r):
        return 0 <= r < self.rows and 0 <= c < self.columns and self.grid[r][c] == "x"

    def offset(self, c, r):
        if not self.has_key(c, r):
            return -1
        slot_column = self.moves.get((c, r), c)
        return 8 + 18 * slot_column + 3 * (r + self.first_slot)

    def keys(self):
        return [(c, r) for r in range(self.rows) for c in range(self.columns)
                if self.has_key(c, r)]

    def key_columns(self):
        return [[self.offset(c, r) for c in range(self.columns)] for r in range(self.rows)]

    def key_rows(self):
        cols = []
        for c in range(self.columns):
            col = [self.offset(c, r) for r in reversed(range(self.rows))]
            if c in self.extra_entry:
                col.append(self.extra_entry[c])
            cols.append(col)
        return cols

    def rings_around(self, centre, count, merge_outer):
        """Keys grouped by their distance (the larger of the column and row
        distance) from the centre key, the centre alone first."""
        c0, r0 = centre
        assert self.has_key(c0, r0), (self.code, centre)
        rings = [[] for _ in range(count)]
        for c, r in sorted(self.keys(), key=lambda k: (k[0], k[1])):
            d = max(abs(c - c0), abs(r - r0))
            if d >= count:
                if not merge_outer:
                    continue
                d = count - 1
            rings[d].append(self.offset(c, r))
        assert all(rings), (self.code, centre, [len(x) for x in rings])
        return rings

    def dazzling(self):
        return self.rings_around(self.centre, self.ring_count, merge_outer=True)

    def blooming(self):
        patterns = []
        n = len(self.flowers)
        for i, count in enumerate(self.flowers):
            c = round((i + 0.5) * (self.columns - 1) / n)
            r = 2 + i % 2
            while not self.has_key(c, r):
                c += 1
            patterns.append(self.rings_around((c, r), count, merge_outer=False))
        return patterns


def quoted(numbers):
    return '"' + ",".join(str(n) for n in numbers) + '"'


def group_sections(model, models):
    source = models[model.groups_from] if model.groups_from else model
    if source is REFERENCE_MODEL:
        return [s for s in REFERENCE if s[0] in ("Blooming_passion", "Dazzling_rock")]
    blooming = [("other", BLOOMING_NAME), ("Index_numble", str(len(source.flowers)))]
    for i, pattern in enumerate(source.blooming(), 1):
        blooming.append(("RowButton_%d" % i,
                         '"' + "|".join(",".join(map(str, ring)) for ring in pattern) + '"'))
    rings = source.dazzling()
    dazzling = [("other", DAZZLING_NAME), ("Index_numble", str(len(rings)))]
    for i, ring in enumerate(rings, 1):
        name = i
        if source.duplicate_last_ring and i == len(rings):
            name = i - 1
        dazzling.append(("RowButton_%d" % name, quoted(ring)))
    return [("Blooming_passion", blooming), ("Dazzling_rock", dazzling)]


def sections_of(model, models):
    key_columns = [("Index_numble", str(model.rows))]
    for i, row in enumerate(model.key_columns(), 1):
        key_columns.append(("RowButton_%d" % i, quoted(row)))
    if model.blocks:
        key_columns.append(("Blocks", quoted(model.blocks)))
    listed = model.key_rows()
    key_rows = [("Index_numble", str(model.declared_columns or len(listed)))]
    for i, col in enumerate(listed, 1):
        key_rows.append(("RowButton_%d" % i, quoted(col)))
    return ([("DeviceConfig", [("AudionCount", "7"), ("AudionTyp", EFFECT_TYPES)]),
             ("Key_Columns", key_columns), ("Key_Rows", key_rows)]
            + group_sections(model, models))


def render(sections, spaced=()):
    blocks = []
    for name, entries in sections:
        sep = " =" if name in spaced else "="
        lines = ["[%s]" % name] + ["%s%s%s" % (k, sep, v) for k, v in entries]
        blocks.append("\r\n".join(lines) + "\r\n")
    return "\ufeff" + "\r\n".join(blocks)


def check(code, sections):
    for name, entries in sections:
        for key, value in entries:
            if not key.startswith("RowButton_"):
                continue
            for piece in value.strip('"').replace("|", ",").split(","):
                piece = piece.strip()
                if piece and piece != "-1":
                    n = int(piece)
                    if not 8 <= n <= FRAME_LAST_KEY_OFFSET:
                        sys.exit("%s: %s/%s offset %d outside the frame" % (code, name, key, n))


# Tenkeyless: main block, function row with a gap after Esc, navigation cluster.
TKL = ["x.xxxxxxxxxxxxxxx",
       "xxxxxxxxxxxxxxxxx",
       "xxxxxxxxxxxxxxxxx",
       "xxxxxxxxxxxx.x...",
       "xxxxxxxxxxx..x.x.",
       "xxx...x...xxxxxxx"]

REFERENCE_MODEL = object()

MODELS = [
    # 87 keys, report ID 9.
    Model("0a0000011087", TKL, rings=11, centre=(6, 2), blocks=(14,)),
    # Tenkeyless with a knob column; the right shift is wired to the next slot.
    Model("0f0000011088",
          ["x.xxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxx.x....",
           "xxxxxxxxxxx.x..x..",
           "xxx...x...xxxxxxx."],
          rings=12, centre=(6, 2), moves={(12, 4): 13}, blocks=(14, 17)),
    # 96 %: the last column (numpad) is listed but not counted, and the enter
    # column carries the light under the tall key as a seventh entry.
    Model("0a0000011096",
          ["x.xxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxx.x.xxx.",
           "xxxxxxxxxxx..xxxxxx",
           "xxx...x...xxxxxxx.x"],
          rings=11, centre=(8, 2), declared_columns=18,
          extra_entry={13: 8 + 18 * 19}),
    # 96 % compact; its last ring is filed under the eleventh ring's key.
    Model("0f0000011098",
          ["x.xxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxx.x.xxx.",
           "xxxxxxxxxxx..x.xxxx",
           "xxx...x...xxxxx.x.x"],
          rings=12, centre=(7, 3), duplicate_last_ring=True),
    # Full size, 104 keys.
    Model("0a0000011104",
          ["x.xxxxxxxxxxxxxxx....",
           "xxxxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxx.x...xxx.",
           "xxxxxxxxxxx..x.x.xxxx",
           "xxx...x...xxxxxxxx.x."],
          rings=13, centre=(8, 2), blocks=(14, 17)),
    # Full size ISO: the key left of enter is wired to the enter column's slot.
    Model("0f0000011108",
          ["x.xxxxxxxxxxxxxxx....",
           "xxxxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxx....xxx.",
           "xxxxxxxxxxxx.x.x.xxxx",
           "xxx...x...xxxxxxxx.x."],
          rings=13, centre=(12, 3), moves={(12, 3): 13}, spaced_keys=("Key_Columns",),
          blocks=(14, 17)),
    # 65 % without a function row; groups of the 15-column six-row model.
    Model("0a0000011061",
          ["xxxxxxxxxxxxxxx",
           "xxxxxxxxxxxxxxx",
           "xxxxxxxxxxxx.xx",
           "xxxxxxxxxxx.xx.",
           "xxx...x...xxxxx"],
          rings=9, centre=(7, 2), first_slot=1, groups_from=REFERENCE_CODE),
    # Tenkeyless with the groups of the full-size model.
    Model("0f0000011187", TKL, rings=13, centre=(6, 2), groups_from="0a0000011104",
          blocks=(14,)),
]


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    models = {m.code: m for m in MODELS}
    models[REFERENCE_CODE] = REFERENCE_MODEL
    files = {REFERENCE_CODE: (REFERENCE, ())}
    for model in MODELS:
        files[model.code] = (sections_of(model, models), model.spaced_keys)
    for code, (sections, spaced) in sorted(files.items()):
        check(code, sections)
        with open(os.path.join(OUT_DIR, code + ".ini"), "w", encoding="utf-8",
                  newline="") as f:
            f.write(render(sections, spaced))
        print(code)
    write_resource_list(sorted(files))


def write_resource_list(codes):
    entries = "".join("        <file>Audion_Configs/%s.ini</file>\n" % c for c in codes)
    with open(os.path.join(OUT_DIR, "..", "layouts.qrc"), "w", newline="\n") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n    <qresource prefix="/">\n'
                + entries + "    </qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
