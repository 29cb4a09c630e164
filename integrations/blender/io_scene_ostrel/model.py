# The game's model in memory, and the files that hold it: the binary model
# (".pmf", laid out as docs/pmf-format.md says) and the text model (".oxm",
# read as the editor's import reads it). Pure Python, no Blender: the add-on's
# export fills a Model and writes it, its import reads one and builds objects.
#
# A Model holds what both formats hold, as the editor holds it:
#   - meshes in file order; each Mesh has
#       name       bytes, at most 8 (the import pads it with blanks to 8),
#       vertices   array('f'), x y z per vertex, flat,
#       faces      array('H'), A B C per face, flat, in the stored corner order
#                  (a text file's first two vertex indices swapped),
#       texcoords  array('f'), u v per coordinate, flat (v up the image),
#       texfaces   array('H'), A B C per face, flat, corner for corner with faces,
#       frames     array('f'), px py pz qx qy qz qw per frame, flat;
#   - frame_count: poses per mesh;
#   - anims: the binary format's animation entries, 28 raw bytes each.
#
# Seen from the side the editor shows, a stored face's corners B, A, C run
# counter-clockwise: the text file lists them in that order (I1 I2 I3 = B A
# C), and its texture face lists the texture corners A B C, unswapped.
#
# Reading fails with ModelFileError (file, line or byte offset, reason);
# values are kept as 32-bit floats, exactly as the tool reads them. Before
# anything is made for what a file declares, the readers check the counts
# against the tool's limits and its memory budget, and against the file:
# a binary file must hold the bytes its counts need, and a text file must
# go on for every record its counts announce (one that would start after
# its last value is refused at its count's line, where the editor reads
# zeros). So the work a file can cause grows with its size, not with the
# numbers it states.

import math
import os
import random
import re
import struct
import sys
import tempfile
from array import array
from fractions import Fraction

MESH_NAME_LENGTH = 8
PMF_MAGIC = b"PMF1"
PMF_HEADER_SIZE = 17
PMF_MESH_HEADER_SIZE = 20
PMF_ANIM_SIZE = 28
NAME_KEY_STEP = 37
NAME_KEY_MIN, NAME_KEY_MAX = 10, 254
FRAME_FLOATS = 7
# A mesh's indices are 16-bit; 65 535 is the most the game's meshes use.
MAX_MESH_VERTICES = 65535
# Poses per second at which the game plays a model's frames.
GAME_FRAMES_PER_SECOND = 20
# The most frames a model may have: its animation length (frames * 100 / 2)
# fits a 32-bit integer.
MAX_FRAME_COUNT = (2**31 - 1) // 50
# The tool's memory budget for one model and what each element is charged
# against it, in bytes, as its readers count them from the declared counts
# (editor/modelfiles/ModelBudget.h): a mesh record, a pose (its 7 floats with
# the glTF key and base64 text an export may make of it), a vertex with its
# normal, a face with its corners and the corners drawn, a texture coordinate.
MAX_MODEL_BYTES = 2 << 30
MESH_COST = 272
FRAME_COST = 4 * FRAME_FLOATS
POSE_COST = 104
VERTEX_COST = 24
FACE_COST = 330
TEXCOORD_COST = 8
LITTLE_ENDIAN = sys.byteorder == "little"
# Blender's axes (Z up, -Y forward) to the game's (Y up, +Z towards the
# viewer), by default: (x, y, z) -> (x, z, -y), rows of the matrix.
DEFAULT_AXES = ((1, 0, 0), (0, 0, 1), (0, -1, 0))


class ModelFileError(Exception):
    """A file that cannot be read or written: the file, where (a 1-based line
    of a text model, a byte offset of a binary one, or None) and why."""

    def __init__(self, file, reason, line=None, offset=None):
        self.file, self.reason, self.line, self.offset = file, reason, line, offset
        where = ""
        if line is not None:
            where = ", line %d" % line
        elif offset is not None:
            where = ", byte %d" % offset
        super().__init__("%s%s: %s" % (file, where, reason))


class Budget:
    """The running cost of a model against MAX_MODEL_BYTES."""

    def __init__(self, limit=MAX_MODEL_BYTES):
        self.limit, self.used = limit, 0

    def add(self, count, cost):
        """Adds count * cost; False (and no change) when that passes the limit."""
        if count * cost > self.limit - self.used:
            return False
        self.used += count * cost
        return True


def describe_budget():
    """'the 2 GiB limit', for messages."""
    mib = MAX_MODEL_BYTES >> 20
    if mib >= 1024 and mib % 1024 == 0:
        return "the %d GiB limit" % (mib // 1024)
    return "the %d MiB limit" % mib


def frame_count_problem(frame_count):
    if frame_count > MAX_FRAME_COUNT:
        return "frame count %d is too large (at most %d)" % (frame_count, MAX_FRAME_COUNT)
    return None


class Mesh:
    def __init__(self, name=b""):
        self.name = name
        self.vertices = array("f")
        self.faces = array("H")
        self.texcoords = array("f")
        self.texfaces = array("H")
        self.frames = array("f")

    @property
    def vertex_count(self):
        return len(self.vertices) // 3

    @property
    def face_count(self):
        return len(self.faces) // 3

    @property
    def texcoord_count(self):
        return len(self.texcoords) // 2


class Model:
    def __init__(self):
        self.meshes = []
        self.frame_count = 0
        self.anims = []


def visible_name(name):
    """A name for a message: printable ASCII as it is, other bytes escaped."""
    return "".join(chr(c) if 32 <= c < 127 else "\\x%02x" % c for c in name)


def game_name(name):
    """The 8 bytes the game knows a mesh by: cut to 8, padded with blanks,
    letters A to Z lower-cased (as the binary writer stores it)."""
    stored = name[:MESH_NAME_LENGTH].ljust(MESH_NAME_LENGTH, b" ")
    return bytes(c + 32 if 65 <= c <= 90 else c for c in stored)


def name_problem(name):
    """Why a name cannot be a mesh's name (the editor's rename rule, without
    the collision), or None."""
    if not name.strip(b" "):
        return "a mesh name needs a character other than a blank"
    for c in name:
        if c < 32 or c > 126:
            return "'%s' holds a character outside printable ASCII" % visible_name(name)
    return None


# ---- 32-bit floats


FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]


def _round_half_even(value):
    """The integer nearest to the Fraction value, ties to even."""
    whole = value.numerator // value.denominator
    rest = value - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2):
        whole += 1
    return whole


def _round_to_bits(value, bits, min_exponent=None):
    """The Fraction value > 0 rounded to a binary float with a mantissa of
    `bits` bits (ties to even); with min_exponent, the value of the mantissa's
    lowest bit never goes below 2^min_exponent (denormals)."""
    exponent = value.numerator.bit_length() - value.denominator.bit_length()
    # 2^exponent <= value < 2^(exponent+1) after this adjustment
    if Fraction(2) ** exponent > value:
        exponent -= 1
    low = exponent - (bits - 1)
    if min_exponent is not None and low < min_exponent:
        low = min_exponent
    scaled = value / (Fraction(2) ** low)
    return Fraction(_round_half_even(scaled)) * (Fraction(2) ** low)


def float32_via_extended(exact):
    """The 32-bit float the tool's import makes of the exact decimal value: the
    value rounded to extended precision (64-bit mantissa), then to float."""
    if exact == 0:
        return 0.0
    negative = exact < 0
    value = _round_to_bits(abs(exact), 64)
    value = _round_to_bits(value, 24, min_exponent=-149)
    result = math.inf if value > Fraction(FLT_MAX) else float(value)
    return -result if negative else result


def to_float32(d):
    """The double d rounded to the nearest 32-bit float (an infinity beyond
    the range)."""
    if math.isnan(d) or math.isinf(d):
        return d
    if abs(d) >= 3.4028235677973366e38:  # FLT_MAX + half its last unit
        return math.copysign(math.inf, d)
    return struct.unpack("<f", struct.pack("<f", d))[0]


def _near_float32_midpoint(d):
    """Whether a double lies so near the middle between two 32-bit floats (or
    so small) that reading through extended precision could round it the
    other way than reading through the double."""
    if d == 0:
        return False
    if abs(d) < 2.0**-125:
        return True
    bits = struct.unpack("<Q", struct.pack("<d", d))[0]
    below = bits & 0x1FFFFFFF  # the 29 bits a float drops
    return abs(below - 0x10000000) <= 16


def parse_real(text):
    """The 32-bit float the tool's import reads from the run `text` (bytes or
    str, already checked against the grammar of a real)."""
    if isinstance(text, bytes):
        text = text.decode("ascii")
    d = float(text)
    if not math.isinf(d) and _near_float32_midpoint(d):
        return float32_via_extended(Fraction(text))
    return to_float32(d)


def _reads_back(text, f):
    return parse_real(text) == f and math.copysign(1, parse_real(text)) == math.copysign(1, f)


def _shortest_digits(f):
    """(digits, exponent) of the shortest decimal d.ddd x 10^exponent that
    reads back to f, or None when none of up to 9 digits does."""
    for precision in range(1, 10):
        text = "%.*e" % (precision - 1, f)
        if _reads_back(text, f):
            mantissa, exponent = text.lstrip("-").split("e")
            return mantissa.replace(".", ""), int(exponent)
    return None


def format_real(f):
    """A finite or infinite 32-bit float as the text writer writes it: the
    shorter of the plain and the exponent form of the shortest digits that
    read back to it (the plain one when both are as long), else nine
    significant digits; an infinity as 1e39 or -1e39; negative zero as -0."""
    if math.isinf(f):
        return "1e39" if f > 0 else "-1e39"
    sign = "-" if math.copysign(1, f) < 0 else ""
    if f == 0:
        return sign + "0"
    found = _shortest_digits(f)
    if found is None:
        return "%.9g" % f
    digits, exponent = found
    digits = digits.rstrip("0") or "0"
    scientific = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific += "e%s%02d" % ("-" if exponent < 0 else "+", abs(exponent))
    if exponent >= 0:
        if len(digits) <= exponent + 1:
            plain = str(int(abs(f)))  # a whole number: all its digits, exactly
        else:
            plain = digits[: exponent + 1] + "." + digits[exponent + 1 :]
    else:
        plain = "0." + "0" * (-exponent - 1) + digits
    return sign + (plain if len(plain) <= len(scientific) else scientific)


# ---- the binary model


def new_name_key():
    return random.randint(NAME_KEY_MIN, NAME_KEY_MAX)


def _scramble_names(meshes, key_byte):
    """Each mesh's 8 stored name bytes XOR-ed with the name key's sequence."""
    key = key_byte
    out = []
    for mesh in meshes:
        scrambled = bytearray(game_name(mesh.name))
        for i in range(MESH_NAME_LENGTH):
            key = (key + NAME_KEY_STEP) & 255
            scrambled[i] ^= key
        out.append(bytes(scrambled))
    return out


def _le(values):
    """An array's bytes in little-endian order."""
    if not LITTLE_ENDIAN:
        values = array(values.typecode, values)
        values.byteswap()
    return values.tobytes()


def encode_pmf(model, key_byte=None):
    """The binary model's bytes; key_byte (10 to 254) or a random name key."""
    if key_byte is None:
        key_byte = new_name_key()
    if not NAME_KEY_MIN <= key_byte <= NAME_KEY_MAX:
        raise ValueError("a name key runs from 10 to 254, not %d" % key_byte)
    parts = [PMF_MAGIC, bytes([key_byte]),
             struct.pack("<iii", len(model.meshes), model.frame_count, len(model.anims))]
    for mesh, name in zip(model.meshes, _scramble_names(model.meshes, key_byte)):
        if len(mesh.frames) != FRAME_FLOATS * model.frame_count:
            raise ValueError("mesh '%s' has %d poses for %d frames" % (
                visible_name(mesh.name), len(mesh.frames) // FRAME_FLOATS, model.frame_count))
        parts += [name, struct.pack("<iii", mesh.vertex_count, mesh.face_count,
                                    mesh.texcoord_count),
                  _le(mesh.vertices), _le(mesh.faces), _le(mesh.texcoords), _le(mesh.texfaces),
                  _le(mesh.frames)]
    parts += model.anims
    return b"".join(parts)


def _array_from(typecode, data):
    values = array(typecode)
    values.frombytes(data)
    if not LITTLE_ENDIAN:
        values.byteswap()
    return values


def decode_pmf(data, file="<bytes>"):
    """The model a binary file holds (names descrambled, blanks kept)."""
    def fail(offset, reason):
        raise ModelFileError(file, reason, offset=offset)

    if len(data) < PMF_HEADER_SIZE or data[:4] != PMF_MAGIC:
        fail(0, "not a binary model (no PMF1 header)")
    key = data[4]
    mesh_count, frame_count, anim_count = struct.unpack_from("<iii", data, 5)
    for value, what, at in ((mesh_count, "mesh count", 5), (frame_count, "frame count", 9),
                            (anim_count, "animation count", 13)):
        if value < 0:
            fail(at, "%s %d is negative" % (what, value))
    if frame_count_problem(frame_count):
        fail(9, frame_count_problem(frame_count))
    # Every mesh block holds at least its fixed part and its poses.
    least_block = PMF_MESH_HEADER_SIZE + FRAME_COST * frame_count
    if mesh_count > (len(data) - PMF_HEADER_SIZE) // least_block:
        fail(5, "mesh count %d with %d frames needs more bytes than the file has"
             % (mesh_count, frame_count))
    budget = Budget()
    if not (budget.add(mesh_count, MESH_COST)
            and budget.add(mesh_count * frame_count, POSE_COST)):
        fail(5, "the model is larger than " + describe_budget())
    model = Model()
    model.frame_count = frame_count
    at = PMF_HEADER_SIZE
    for m in range(mesh_count):
        if len(data) - at < PMF_MESH_HEADER_SIZE:
            fail(at, "mesh %d's block is cut short" % m)
        name = bytearray(data[at:at + MESH_NAME_LENGTH])
        for i in range(MESH_NAME_LENGTH):
            key = (key + NAME_KEY_STEP) & 255
            name[i] ^= key
        vertices, faces, texcoords = struct.unpack_from("<iii", data, at + 8)
        for value, what, where in ((vertices, "vertex count", 8), (faces, "face count", 12),
                                   (texcoords, "texture coordinate count", 16)):
            if value < 0:
                fail(at + where, "mesh %d: %s %d is negative" % (m, what, value))
        size = 12 * vertices + 12 * faces + 8 * texcoords + 28 * frame_count
        start = at + PMF_MESH_HEADER_SIZE
        if len(data) - start < size:
            fail(at, "mesh %d's block of %d bytes runs past the end of the file" % (
                m, PMF_MESH_HEADER_SIZE + size))
        if not (budget.add(vertices, VERTEX_COST) and budget.add(faces, FACE_COST)
                and budget.add(texcoords, TEXCOORD_COST)):
            fail(at + 8, "the model is larger than " + describe_budget())
        mesh = Mesh(bytes(name))
        pieces = (("vertices", "f", 12 * vertices), ("faces", "H", 6 * faces),
                  ("texcoords", "f", 8 * texcoords), ("texfaces", "H", 6 * faces),
                  ("frames", "f", 28 * frame_count))
        for field, typecode, length in pieces:
            setattr(mesh, field, _array_from(typecode, data[start:start + length]))
            start += length
        for field, count, what in (("faces", vertices, "vertex"),
                                   ("texfaces", texcoords, "texture coordinate")):
            values = getattr(mesh, field)
            if values and max(values) >= count:
                i = next(i for i, v in enumerate(values) if v >= count)
                fail(None, "mesh %d '%s', %s %d: corner %d addresses %s %d of %d" % (
                    m, visible_name(mesh.name), "face" if field == "faces" else "texture face",
                    i // 3, i % 3, what, values[i], count))
        model.meshes.append(mesh)
        at = start
    if len(data) - at != PMF_ANIM_SIZE * anim_count:
        fail(at, "the file holds %d bytes after the meshes, %d animation entries need %d" % (
            len(data) - at, anim_count, PMF_ANIM_SIZE * anim_count))
    model.anims = [data[at + i * PMF_ANIM_SIZE:at + (i + 1) * PMF_ANIM_SIZE]
                   for i in range(anim_count)]
    return model


# ---- the text model

_BLANK_BYTES = bytes(range(33))
_BLANKS = re.compile(rb"[\x00-\x20]*")
_REAL = re.compile(rb"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
_PLAIN_REAL = re.compile(rb"-?[0-9]{1,7}(?:\.[0-9]{1,7})?\Z")
_HEX = re.compile(rb"[+-]?(?:\$|x|X|0x|0X)([0-9a-fA-F]+)\Z")
_DECIMAL = re.compile(rb"[+-]?[0-9]+\Z")
_MAX_INTEGER_RUN, _MAX_REAL_RUN = 32, 64
_RUNS = {n: re.compile(rb"[\x21-\xff]{1,%d}" % n) for n in (_MAX_INTEGER_RUN, _MAX_REAL_RUN)}


class _TextReader:
    """Reads values as the editor's import does: blanks are bytes of code 32 or
    below, a value is the run of other bytes that follows (at most 32 for an
    integer, 64 for a real), the end of the text reads as 0, byte 26 ends it."""

    def __init__(self, data, file):
        end = data.find(b"\x1a")
        self.data = data if end < 0 else data[:end]
        self.pos = 0
        self.file = file
        # Where the last value ends: a record that starts there or later
        # would read nothing but the zeros the end of the text gives.
        self.values_end = len(self.data.rstrip(_BLANK_BYTES))

    def fail(self, at, reason):
        raise ModelFileError(self.file, reason, line=self.data.count(b"\n", 0, at) + 1)

    def _run(self, length):
        self.pos = _BLANKS.match(self.data, self.pos).end()
        if self.pos == len(self.data):
            return None, self.pos
        found = _RUNS[length].match(self.data, self.pos)
        start, self.pos = self.pos, found.end()
        return found.group(), start

    def peek(self):
        return _BLANKS.match(self.data, self.pos).end()

    def integer(self):
        run, at = self._run(_MAX_INTEGER_RUN)
        if run is None:
            return 0
        if _DECIMAL.match(run):
            value = int(run)
        else:
            hexadecimal = _HEX.match(run)
            if not hexadecimal:
                self.fail(at, "'%s' is not a number" % visible_name(run))
            value = int(hexadecimal.group(1), 16) * (-1 if run[:1] == b"-" else 1)
        if not -2**31 <= value < 2**31:
            self.fail(at, "'%s' does not fit a 32-bit integer" % visible_name(run))
        return value

    def real(self):
        run, at = self._run(_MAX_REAL_RUN)
        if run is None:
            return 0.0
        if _PLAIN_REAL.match(run):
            return parse_real(run)
        if not _REAL.match(run):
            self.fail(at, "'%s' is not a number" % visible_name(run))
        return parse_real(run)

    def skip_line(self):
        lf = self.data.find(b"\n", self.pos)
        self.pos = len(self.data) if lf < 0 else lf + 1

    def name(self):
        lf = self.data.find(b"\n", self.pos)
        end = len(self.data) if lf < 0 else lf
        name = self.data[self.pos:end].replace(b"\r", b"")[:MESH_NAME_LENGTH]
        self.pos = len(self.data) if lf < 0 else lf + 1
        return name.ljust(MESH_NAME_LENGTH, b" ")

    def count(self, what):
        at = self.peek()
        value = self.integer()
        self.skip_line()
        if value < 0:
            self.fail(at, "%s %d is negative" % (what, value))
        return value


def decode_oxm(data, file="<text>"):
    """The model a text file holds, as the editor's import reads it (names
    cut to 8 and padded with blanks, faces with their first two corners
    swapped)."""
    reader = _TextReader(data, file)
    mesh_at = reader.peek()
    mesh_count = reader.count("mesh count")
    frame_at = reader.peek()
    frame_count = reader.count("frame count")
    if frame_count_problem(frame_count):
        reader.fail(frame_at, frame_count_problem(frame_count))
    budget = Budget()
    if not budget.add(mesh_count, MESH_COST):
        reader.fail(mesh_at, "mesh count %d makes the model larger than %s"
                    % (mesh_count, describe_budget()))
    if not budget.add(mesh_count * frame_count, POSE_COST):
        reader.fail(frame_at, "frame count %d for %d mesh%s makes the model larger than %s"
                    % (frame_count, mesh_count, "" if mesh_count == 1 else "es",
                       describe_budget()))
    model = Model()
    model.frame_count = frame_count
    # Every record a count announces must start before the text's last value
    # ends (the editor would read the rest as zeros): the loops below stop
    # where the text does, whatever the counts say.
    end = reader.values_end
    real, integer, skip = reader.real, reader.integer, reader.skip_line
    for m in range(mesh_count):
        if reader.pos >= end:
            reader.fail(mesh_at, "mesh count %d needs more lines than the file has (it ends "
                        "after %d meshes)" % (mesh_count, m))
        mesh = Mesh(reader.name())
        counts = []
        for what, cost in (("vertex count", VERTEX_COST), ("face count", FACE_COST),
                           ("texture coordinate count", TEXCOORD_COST)):
            at = reader.peek()
            value = reader.count(what)
            if not budget.add(value, cost):
                reader.fail(at, "%s %d makes the model larger than %s"
                            % (what, value, describe_budget()))
            counts.append((what, value, at))
        vertex_count, face_count, texcoord_count = (value for _, value, _ in counts)

        def short(count, done):
            """Fails at the count's line: the text ends after `done` records."""
            what, value, at = count
            reader.fail(at, "mesh %d '%s': %s %d needs more lines than the file has (the text "
                        "ends after %d of them)" % (m, visible_name(mesh.name), what, value, done))

        vertices = []
        for k in range(vertex_count):
            if reader.pos >= end:
                short(counts[0], k)
            vertices += (real(), real(), real())
            skip()
        mesh.vertices = array("f", vertices)

        def corners(count, kind, target, swap):
            values = []
            for i in range(face_count):
                if reader.pos >= end:
                    short(counts[1], i)
                at = reader.peek()
                face = (integer() & 0xFFFF, integer() & 0xFFFF, integer() & 0xFFFF)
                for corner, index in enumerate(face):
                    if index >= count:
                        reader.fail(at, "%s %d of mesh %d '%s': corner %d addresses %s %d, "
                                    "the mesh has %d" % (kind, i, m, visible_name(mesh.name),
                                                         corner, target, index, count))
                skip()
                values += (face[1], face[0], face[2]) if swap else face
            return array("H", values)

        mesh.faces = corners(vertex_count, "face", "vertex", True)
        texcoords = []
        for k in range(texcoord_count):
            if reader.pos >= end:
                short(counts[2], k)
            texcoords += (real(), real())
            skip()
        mesh.texcoords = array("f", texcoords)
        mesh.texfaces = corners(texcoord_count, "texture face", "texture coordinate", False)
        frames = []
        for k in range(frame_count):
            if reader.pos >= end:
                reader.fail(frame_at, "frame count %d needs more lines than the file has (mesh "
                            "%d '%s' ends after %d frames)"
                            % (frame_count, m, visible_name(mesh.name), k))
            frames += (real(), real(), real())
            skip()
            frames += (real(), real(), real(), real())
            skip()
        mesh.frames = array("f", frames)
        model.meshes.append(mesh)
    return model


def text_problem(model):
    """Why the text format cannot hold the model (a NaN, a name it cannot
    carry), or None."""
    for m, mesh in enumerate(model.meshes):
        if len(mesh.name) > MESH_NAME_LENGTH:
            return "mesh %d '%s': a name of more than 8 characters" % (m, visible_name(mesh.name))
        if any(c in (10, 13, 26) for c in mesh.name):
            return "mesh %d '%s': a name holding a line end or byte 26" % (
                m, visible_name(mesh.name))
        for field in ("vertices", "texcoords", "frames"):
            if any(math.isnan(v) for v in getattr(mesh, field)):
                return "mesh %d '%s': NaN among its %s" % (m, visible_name(mesh.name), field)
    return None


def encode_oxm(model):
    """The model as text that the editor's import reads back bit for bit:
    one record per line, reals in the shortest form that reads back, faces
    with their first two corners swapped back, names without their padding."""
    problem = text_problem(model)
    if problem:
        raise ValueError(problem)
    cache = {}

    def real(value):
        text = cache.get(value)
        if text is None or (value == 0 and math.copysign(1, value) < 0):
            text = format_real(value)
            if value != 0:
                cache[value] = text
        return text

    lines = [str(len(model.meshes)), str(model.frame_count)]
    for mesh in model.meshes:
        lines.append(mesh.name.rstrip(b" ").decode("latin-1"))
        lines += [str(mesh.vertex_count), str(mesh.face_count), str(mesh.texcoord_count)]
        v = mesh.vertices
        for i in range(0, len(v), 3):
            lines.append("%s %s %s" % (real(v[i]), real(v[i + 1]), real(v[i + 2])))
        f = mesh.faces
        for i in range(0, len(f), 3):
            lines.append("%d %d %d" % (f[i + 1], f[i], f[i + 2]))
        t = mesh.texcoords
        for i in range(0, len(t), 2):
            lines.append("%s %s" % (real(t[i]), real(t[i + 1])))
        tf = mesh.texfaces
        for i in range(0, len(tf), 3):
            lines.append("%d %d %d" % (tf[i], tf[i + 1], tf[i + 2]))
        p = mesh.frames
        for i in range(0, len(p), FRAME_FLOATS):
            lines.append("%s %s %s" % (real(p[i]), real(p[i + 1]), real(p[i + 2])))
            lines.append("%s %s %s %s" % (real(p[i + 3]), real(p[i + 4]), real(p[i + 5]),
                                          real(p[i + 6])))
    return ("\n".join(lines) + "\n").encode("latin-1")


# ---- files


def read_model(path):
    """The model in the file at path: binary when it starts with PMF1,
    otherwise text."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise ModelFileError(path, error.strerror or str(error))
    if data[:4] == PMF_MAGIC:
        return decode_pmf(data, path)
    return decode_oxm(data, path)


def is_text_model_path(path):
    return path.lower().endswith(".oxm")


def texture_name(model_path):
    """The texture file name the readers look for first: the model's file name
    with its last three characters replaced by "jpg"."""
    name = os.path.basename(model_path)
    return name[:-3] + "jpg" if len(name) >= 3 else "jpg"


def find_texture(model_path):
    """The model's texture beside it: the expected name, else the first file
    (in byte order) whose name matches it ignoring letter case; or None."""
    folder = os.path.dirname(os.path.abspath(model_path))
    expected = texture_name(model_path)
    exact = os.path.join(folder, expected)
    if os.path.isfile(exact):
        return exact
    try:
        names = sorted(os.listdir(folder), key=os.fsencode)
    except OSError:
        return None
    for name in names:
        if name.lower() == expected.lower() and os.path.isfile(os.path.join(folder, name)):
            return os.path.join(folder, name)
    return None


def linear_map(matrix):
    """A function applying the 3 x 3 matrix (rows of numbers) to (x, y, z).
    A row with one entry other than zero is one product, so that the usual
    axis changes (entries 0 and +-1) keep every value exactly, negative zero
    included."""
    rows = []
    for row in matrix:
        row = [float(v) for v in row]
        used = [j for j in range(3) if row[j] != 0]
        rows.append((row, used[0] if len(used) == 1 else None))

    def apply(x, y, z):
        v = (x, y, z)
        return tuple(row[j] * v[j] if j is not None else row[0] * x + row[1] * y + row[2] * z
                     for row, j in rows)
    return apply


def write_files_atomically(files):
    """Writes each (path, bytes) beside its final name and renames them all
    over at the end, so that a failure leaves every old file as it was."""
    written = []
    try:
        for path, data in files:
            folder = os.path.dirname(os.path.abspath(path))
            handle, temporary = tempfile.mkstemp(prefix=".ostrel-", dir=folder)
            written.append((temporary, path))
            with os.fdopen(handle, "wb") as out:
                out.write(data)
        umask = os.umask(0)
        os.umask(umask)
        for temporary, path in written:
            os.chmod(temporary, 0o666 & ~umask)
            os.replace(temporary, path)
        written = []
    finally:
        for temporary, _ in written:
            if os.path.exists(temporary):
                os.remove(temporary)
