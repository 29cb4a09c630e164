# Models imported into Blender by the add-on and exported again come back
# bit for bit: the sample crate and a table of small models written here,
# from their text (.oxm) and from their binary (.pmf) form, with both frame
# mappings. The reference is what the tool makes of the text model:
# `ostrel convert --key 10`, so the add-on's output (with name key 10) must
# equal it byte for byte; its .oxm, converted by the tool, too.
import math
import os
import random
import shutil
import struct
import sys
import unittest
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_support as bs  # noqa: E402

import bpy  # noqa: E402


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def real(value):
    """A value as the test writes it: nine digits, or exact small forms."""
    if value == 0:
        return "-0" if math.copysign(1, value) < 0 else "0"
    return "%.9g" % f32(value)


class TextModel:
    """A text model built face by face: each face's corners counter-clockwise
    from the front as (vertex, (u, v)); texture coordinates are numbered in
    order of first use, as the add-on numbers Blender's UVs."""

    def __init__(self, frames=1):
        self.frame_count = frames
        self.meshes = []

    def mesh(self, name, vertices, faces, poses, extra_texcoords=()):
        texcoords, index, tex_faces = [], {}, []
        for face in faces:
            numbers = []
            for _, uv in face:
                key = (real(uv[0]), real(uv[1]))
                if key not in index:
                    index[key] = len(texcoords)
                    texcoords.append(key)
                numbers.append(index[key])
            tex_faces.append(numbers)
        self.meshes.append((name, vertices, [[v for v, _ in f] for f in faces], texcoords,
                            tex_faces, poses))

    def text(self):
        lines = [str(len(self.meshes)), str(self.frame_count)]
        for name, vertices, faces, texcoords, tex_faces, poses in self.meshes:
            lines += [name, str(len(vertices)), str(len(faces)), str(len(texcoords))]
            lines += [" ".join(real(c) for c in v) for v in vertices]
            lines += ["%d %d %d" % tuple(f) for f in faces]
            lines += ["%s %s" % t for t in texcoords]
            # The import swaps a face's first two vertex indices, not these:
            # the first two are crossed so that each stays with its vertex.
            lines += ["%d %d %d" % (t[1], t[0], t[2]) for t in tex_faces]
            assert len(poses) == self.frame_count
            for position, rotation in poses:
                lines.append(" ".join(real(c) for c in position))
                lines.append(" ".join(real(c) for c in rotation))
        return "\n".join(lines) + "\n"


def unit_quaternion(axis, angle):
    x, y, z = axis
    n = math.sqrt(x * x + y * y + z * z)
    s = math.sin(angle / 2) / n
    return (x * s, y * s, z * s, math.cos(angle / 2))


def still(frames, position=(0, 0, 0), rotation=(0, 0, 0, 1)):
    return [(position, rotation)] * frames


def tetrahedron(model, name, poses, offset=(0, 0, 0)):
    ox, oy, oz = offset
    vertices = [(ox + 1, oy + 1, oz + 1), (ox - 1, oy - 1, oz + 1), (ox - 1, oy + 1, oz - 1),
                (ox + 1, oy - 1, oz - 1)]
    faces = [[(0, (0, 0)), (1, (1, 0)), (3, (1, 1))], [(0, (0.5, 0.5)), (2, (0.25, 0.75)),
             (1, (0.75, 0.25))], [(0, (0.1, 0.9)), (3, (0.2, 0.8)), (2, (0.3, 0.7))],
             [(1, (0.4, 0.6)), (2, (0.6, 0.4)), (3, (0.9, 0.1))]]
    model.mesh(name, vertices, faces, poses)


def cube_with_seams(model, name, poses, size=2.5):
    """Eight shared corners, each face with its own texture coordinates:
    corners that share a position carry different coordinates."""
    s = size
    vertices = [(x, y, z) for x in (-s, s) for y in (-s, s) for z in (-s, s)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    faces = []
    for q, quad in enumerate(quads):
        u0 = q / 6
        uv = [(u0, 0), (u0 + 1 / 6, 0), (u0 + 1 / 6, 1), (u0, 1)]
        faces.append([(quad[0], uv[0]), (quad[1], uv[1]), (quad[2], uv[2])])
        faces.append([(quad[0], uv[0]), (quad[2], uv[2]), (quad[3], uv[3])])
    model.mesh(name, vertices, faces, poses)


def build_no_texture():
    model = TextModel(1)
    tetrahedron(model, "Tetra", still(1, (1.5, -2.25, 3), unit_quaternion((1, 2, 3), 0.7)))
    # a vertex no face uses stays
    model.meshes[0][1].append((7, 8, 9))
    return model, False


def build_one_frame():
    model = TextModel(1)
    cube_with_seams(model, "Box", still(1, (0, 2.5, 0)))
    tetrahedron(model, "Pyramid_Big", still(1, (10, 0, -4), unit_quaternion((0, 1, 0), 2.0)))
    return model, True


def build_many_frames():
    frames = 61
    model = TextModel(frames)
    spin = [((math.sin(k / 7) * 10, k * 0.1, -k / 3),
             unit_quaternion((0.3, 1, -0.2), k * 0.21)) for k in range(frames)]
    wobble = [((0, 0, 0), unit_quaternion((1, 0, 0), math.sin(k / 5))) for k in range(frames)]
    cube_with_seams(model, "spinner", spin)
    tetrahedron(model, "WOBBLE", wobble, offset=(5, 0, 0))
    return model, True


def build_shared_positions():
    """A strip whose inner vertices each carry two texture coordinates."""
    model = TextModel(2)
    vertices = [(x, y, 0) for y in (0, 1) for x in range(5)]
    faces = []
    for x in range(4):
        a, b, c, d = x, x + 1, x + 6, x + 5
        u0, u1 = 0.0, 1.0  # every square has the whole texture
        faces.append([(a, (u0, 0)), (b, (u1, 0)), (c, (u1, 1))])
        faces.append([(a, (u0, 0)), (c, (u1, 1)), (d, (u0, 1))])
    # the same texture coordinates on every square, so shared vertices carry
    # u = 1 on one side and u = 0 on the other
    model.mesh("strip", vertices, faces, [((0, 0, 0), (0, 0, 0, 1)),
                                          ((1, 0, 0), unit_quaternion((0, 0, 1), 0.5))])
    return model, True


def build_awkward_values():
    """Negative zero, a tiny and a large value, a name cut to 8 characters."""
    model = TextModel(1)
    vertices = [(-0.0, 0.0, 1e-30), (3e38, -0.0, 0.1), (1 / 3, 2 / 3, -1e-7)]
    faces = [[(0, (-0.0, 0.0)), (1, (1e-20, 1 / 3)), (2, (12345.678, -0.5))]]
    model.mesh("Mixed_Case_Name", vertices, faces,
               still(1, (-0.0, 1e-25, 123456.79), (0.0, -0.0, 0.6, 0.8)))
    return model, True


def build_most_vertices():
    """65 535 vertices and as many texture coordinates in one mesh."""
    model = TextModel(1)
    vertices, faces = [], []
    for t in range(65535 // 3):
        x, y = t % 128, t // 128
        base = len(vertices)
        vertices += [(x, y, 0), (x + 0.5, y, 0.25), (x, y + 0.5, 0.5)]
        uv = [((3 * t + k) % 256 / 256, (3 * t + k) // 256 / 256) for k in range(3)]
        faces.append([(base + k, uv[k]) for k in range(3)])
    model.mesh("terrain", vertices, faces, still(1))
    return model, False


CASES = [
    ("no_texture", build_no_texture),
    ("one_frame", build_one_frame),
    ("many_frames", build_many_frames),
    ("shared_positions", build_shared_positions),
    ("awkward_values", build_awkward_values),
    ("most_vertices", build_most_vertices),
]

# (import frame mapping, export frame sampling) that give the model's frames back
MAPPINGS = [("TIME", "GAME"), ("FRAME", "SCENE")]


def write_jpeg(path, width=16, height=8):
    """A small JPEG written by Blender's image API (a colour ramp)."""
    image = bpy.data.images.new("texture", width, height)
    pixels = []
    for y in range(height):
        for x in range(width):
            pixels += [x / width, y / height, 0.5, 1.0]
    image.pixels = pixels
    image.filepath_raw = path
    image.file_format = "JPEG"
    image.save()
    bpy.data.images.remove(image)


class RoundTrip(unittest.TestCase):
    def round_trip(self, scratch, source, reference, jpeg, mapping, sampling, tag):
        """Imports source, exports .pmf and .oxm; both equal the reference."""
        bs.empty_scene()
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=source, frame_mapping=mapping),
                         {"FINISHED"})
        out = os.path.join(scratch.path, "out_" + tag)
        os.makedirs(out)
        binary, text = os.path.join(out, "back.pmf"), os.path.join(out, "text.oxm")
        for path in (binary, text):
            self.assertEqual(bpy.ops.export_scene.ostrel(filepath=path, frame_sampling=sampling,
                                                         name_key=10), {"FINISHED"})
        self.assertEqual(bs.read_bytes(binary), bs.read_bytes(reference), tag)
        converted = os.path.join(out, "converted.pmf")
        bs.ostrel("convert", "--key", "10", text, converted)
        self.assertEqual(bs.read_bytes(converted), bs.read_bytes(reference), tag)
        if reference == source:
            # names as the binary model has them: the text is the tool's own
            exported = os.path.join(out, "exported.oxm")
            bs.ostrel("export", reference, exported)
            self.assertEqual(bs.read_bytes(text), bs.read_bytes(exported), tag)
        for name in ("back.jpg", "text.jpg"):
            path = os.path.join(out, name)
            if jpeg:
                self.assertEqual(bs.read_bytes(path), bs.read_bytes(jpeg), tag + " " + name)
            else:
                self.assertFalse(os.path.exists(path), tag + " " + name)

    def test_small_models_come_back_bit_for_bit(self):
        for name, build in CASES:
            with self.subTest(model=name):
                scratch = bs.Scratch("round_trip_" + name)
                model, textured = build()
                source = scratch.file("model.oxm")
                with open(source, "w") as f:
                    f.write(model.text())
                jpeg = None
                if textured:
                    jpeg = scratch.file("model.jpg")
                    write_jpeg(jpeg)
                reference = scratch.file("model.pmf")
                bs.ostrel("convert", "--key", "10", source, reference)
                for path in (source, reference):
                    for mapping, sampling in MAPPINGS:
                        self.round_trip(scratch, path, reference, jpeg, mapping, sampling,
                                        "%s_%s_%s" % (os.path.basename(path), mapping, sampling))

    def test_the_sample_crate_comes_back_bit_for_bit(self):
        scratch = bs.Scratch("round_trip_crate")
        source = os.path.join(bs.SAMPLES, "crate.oxm")
        reference = scratch.file("crate.pmf")
        shutil.copy(os.path.join(bs.SAMPLES, "crate.jpg"), scratch.file("crate.jpg"))
        bs.ostrel("convert", "--key", "10", source, reference)
        jpeg = os.path.join(bs.SAMPLES, "crate.jpg")
        for path in (source, reference):
            for mapping, sampling in MAPPINGS:
                self.round_trip(scratch, path, reference, jpeg, mapping, sampling,
                                "%s_%s_%s" % (os.path.basename(path), mapping, sampling))

    def test_the_shipped_defaults_give_the_frames_back_at_any_scene_rate(self):
        # Import and export with no option given, in scenes of the common
        # rates: the crate's 20 frames and a 2-frame model come back as they
        # are, frame for frame and pose for pose (names and all; the name
        # key aside).
        scratch = bs.Scratch("default_rates")
        two = TextModel(2)
        tetrahedron(two, "Hinge", [((0, 1, 0), (0, 0, 0, 1)),
                                   ((0.5, 1, -2), unit_quaternion((1, 0, 0), 1.25))])
        models = {}
        crate = scratch.file("crate.pmf")
        bs.ostrel("convert", "--key", "10", os.path.join(bs.SAMPLES, "crate.oxm"), crate)
        models["crate"] = crate
        source = scratch.file("two.oxm")
        with open(source, "w") as f:
            f.write(two.text())
        models["two_frames"] = scratch.file("two.pmf")
        bs.ostrel("convert", "--key", "10", source, models["two_frames"])
        for name, path in models.items():
            frames = bs.pmf_meshes(path)[1]
            for fps, fps_base in ((24, 1.0), (25, 1.0), (30, 1.0), (60, 1.0), (30, 1.001)):
                rate = "%g" % (fps / fps_base)
                with self.subTest(model=name, rate=rate):
                    scene = bs.empty_scene(fps=fps)
                    scene.render.fps_base = fps_base
                    self.assertEqual(bpy.ops.import_scene.ostrel(filepath=path), {"FINISHED"})
                    out = scratch.file("%s_%s.pmf" % (name, rate))
                    self.assertEqual(bpy.ops.export_scene.ostrel(filepath=out), {"FINISHED"})
                    self.assertEqual(bs.pmf_meshes(out)[1], frames)
                    bs.assert_same_model(self, out, path, "at %s frames a second" % rate)

    def test_the_text_writer_writes_reals_as_the_tool_does(self):
        # Every kind of 32-bit float, from random bit patterns: the add-on's
        # text equals the tool's export of the same binary model byte for byte.
        m = bs.addon_model()
        generator = random.Random(30)
        values = []
        while len(values) < 3 * 4000:
            f = struct.unpack("<f", struct.pack("<I", generator.getrandbits(32)))[0]
            if math.isfinite(f):
                values.append(f)
        values[:9] = [-0.0, 1e-45, 3.4028235e38, 100000.0, 1e-5, 0.1, 16777216.0, 123456.79, 1.0]
        model = m.Model()
        model.frame_count = 1
        mesh = m.Mesh(b"floats")
        mesh.vertices = array("f", values)
        mesh.frames = array("f", [0, 0, 0, 0, 0, 0, 1])
        model.meshes.append(mesh)
        scratch = bs.Scratch("text_writer")
        binary = scratch.file("floats.pmf")
        with open(binary, "wb") as f:
            f.write(m.encode_pmf(model, 10))
        bs.ostrel("export", binary, scratch.file("tool.oxm"))
        self.assertEqual(m.encode_oxm(model), bs.read_bytes(scratch.file("tool.oxm")))
        self.assertEqual(bytes(m.decode_oxm(m.encode_oxm(model)).meshes[0].vertices),
                         bytes(mesh.vertices))

    def test_import_makes_the_objects_the_model_names(self):
        bs.empty_scene()
        source = os.path.join(bs.SAMPLES, "crate.oxm")
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=source), {"FINISHED"})
        scene = bpy.context.scene
        objects = list(bpy.context.view_layer.objects)
        self.assertEqual([o.name for o in objects], ["Body", "Lid", "Handle_L", "Handle_R"])
        for obj in objects:
            self.assertEqual(obj.rotation_mode, "QUATERNION")
            image = obj.material_slots[0].material.node_tree.nodes["Image Texture"].image
            self.assertEqual(os.path.basename(image.filepath), "crate.jpg")
            self.assertEqual(len(obj.data.polygons), {"Body": 228, "Lid": 84}.get(obj.name, 36))
        lid = bpy.data.objects["Lid"]
        curves = lid.animation_data.action.fcurves
        self.assertEqual(len(curves), 7)
        self.assertTrue(all(p.interpolation == "CONSTANT" for c in curves
                            for p in c.keyframe_points))
        # 20 frames at 24 scene frames a second: frame k on scene frame
        # 1 + floor(k * 24 / 20), the range up to the time of the last
        self.assertEqual([p.co[0] for p in curves[0].keyframe_points],
                         [1 + math.floor(k * 1.2 + 1e-9) for k in range(20)])
        self.assertEqual((scene.frame_start, scene.frame_end), (1, 1 + math.ceil(19 * 1.2)))

    def test_texture_is_found_in_any_letter_case(self):
        scratch = bs.Scratch("texture_case")
        shutil.copy(os.path.join(bs.SAMPLES, "crate.oxm"), scratch.file("Crate.oxm"))
        shutil.copy(os.path.join(bs.SAMPLES, "crate.jpg"), scratch.file("CRATE.JPG"))
        bs.empty_scene()
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=scratch.file("Crate.oxm")),
                         {"FINISHED"})
        image = bpy.data.objects["Body"].material_slots[0].material.node_tree.nodes[
            "Image Texture"].image
        self.assertEqual(os.path.basename(image.filepath), "CRATE.JPG")

    def test_a_texture_blender_cannot_read_is_a_warning(self):
        scratch = bs.Scratch("bad_texture")
        shutil.copy(os.path.join(bs.SAMPLES, "crate.oxm"), scratch.file("crate.oxm"))
        with open(scratch.file("crate.jpg"), "wb") as f:
            f.write(b"not an image at all")
        bs.empty_scene()
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=scratch.file("crate.oxm")),
                         {"FINISHED"})
        warnings = [m for level, m in bs.last_reports() if level == "WARNING"]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertTrue(warnings[0].startswith("no texture: " + scratch.file("crate.jpg")))
        self.assertEqual(len(bpy.data.objects["Body"].material_slots), 0)

    def test_a_face_with_a_vertex_at_two_corners_is_left_out_with_a_warning(self):
        scratch = bs.Scratch("repeated_corner")
        path = scratch.file("flat.oxm")
        with open(path, "w") as f:
            f.write("1\n1\nflat\n3\n2\n1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n1 1 2\n0 0\n"
                    "0 0 0\n0 0 0\n0 0 0\n0 0 0 1\n")
        bs.empty_scene()
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=path), {"FINISHED"})
        self.assertIn(("WARNING", "'flat': 1 faces with a vertex at two corners were left out "
                       "(a Blender mesh cannot hold them)"), bs.last_reports())
        self.assertEqual(len(bpy.data.objects["flat"].data.polygons), 1)

    def test_a_file_that_does_not_read_is_reported_and_imports_nothing(self):
        scratch = bs.Scratch("bad_file")
        path = scratch.file("bad.oxm")
        with open(path, "w") as f:
            f.write("1\n1\nbox\n3\n1\n3\n0 0 0\n1 0 0\n0 1,5 0\n")
        bs.empty_scene()
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.import_scene.ostrel(filepath=path)
        self.assertIn("bad.oxm, line 9: '1,5' is not a number", str(raised.exception))
        self.assertEqual(len(bpy.data.objects), 0)


if __name__ == "__main__":
    bs.run_suite()
