# Scenes written by another program: Blender builds a metre-scale scene of its
# stock cube, sphere and monkey head, each with a material of its own whose
# image is made here with Blender's image API, the cube moving over a second,
# and exports it as glTF, FBX, OBJ and Collada with Blender's own exporters.
# Each file converts with --fit, keeps a texture and (but for OBJ, which holds
# no animation) its animation, and its thumbnail's drawn part spans at least
# 40 % of the picture's side.
#
# And the other way: the glTF that `ostrel export` writes, read by Blender's
# glTF importer, shows each frame of the model at its time.
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_support as bs  # noqa: E402

import bpy  # noqa: E402

# Debian's Blender 3.4 glTF exporter still names numpy.bool, which numpy has dropped.
import numpy  # noqa: E402
if not hasattr(numpy, "bool"):
    numpy.bool = bool

THUMBNAIL_SIDE = 128


def image(name, colour, folder):
    """An 8 x 8 image of one colour, saved as a PNG in folder."""
    picture = bpy.data.images.new(name, 8, 8)
    picture.pixels[:] = list(colour) * 64
    picture.filepath_raw = os.path.join(folder, name + ".png")
    picture.file_format = "PNG"
    picture.save()
    return picture


def textured(obj, name, colour, folder):
    """obj gets a material of its own whose base colour is an image."""
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    nodes = material.node_tree.nodes
    texture = nodes.new("ShaderNodeTexImage")
    texture.image = image(name, colour, folder)
    material.node_tree.links.new(texture.outputs["Color"],
                                 nodes["Principled BSDF"].inputs["Base Color"])
    obj.data.materials.append(material)


def build_scene(folder):
    """Three stock objects a metre or two across, Z up as Blender has it; the
    cube rises 2 m over the first second."""
    bs.empty_scene(fps=24, frame_start=1, frame_end=24)
    bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
    cube = bpy.context.object
    cube.name = "Crate"
    textured(cube, "wood", (0.6, 0.4, 0.2, 1), folder)
    cube.keyframe_insert("location", frame=1)
    cube.location.z = 3
    cube.keyframe_insert("location", frame=24)
    bpy.ops.mesh.primitive_uv_sphere_add(radius=1, location=(3, 0, 1))
    sphere = bpy.context.object
    sphere.name = "Ball"
    textured(sphere, "rubber", (0.1, 0.3, 0.9, 1), folder)
    bpy.ops.mesh.primitive_monkey_add(size=2, location=(-3, 0, 1))
    monkey = bpy.context.object
    monkey.name = "Head"
    textured(monkey, "fur", (0.2, 0.8, 0.2, 1), folder)
    bpy.context.scene.frame_set(1)


# Each format: its file name and how Blender writes it; whether it holds the animation.
FORMATS = {
    "glTF": ("scene.glb", lambda path: bpy.ops.export_scene.gltf(
        filepath=path, export_format="GLB", export_animations=True), True),
    "FBX": ("scene.fbx", lambda path: bpy.ops.export_scene.fbx(
        filepath=path, path_mode="COPY", bake_anim=True), True),
    "OBJ": ("scene.obj", lambda path: bpy.ops.wm.obj_export(
        filepath=path, path_mode="COPY"), False),
    "Collada": ("scene.dae", lambda path: bpy.ops.wm.collada_export(
        filepath=path, include_animations=True, use_texture_copies=True), True),
}


def largest_extent(meshes):
    """The largest side of the box round a binary model's vertices posed by
    frame 0."""
    low, high = [float("inf")] * 3, [float("-inf")] * 3
    for mesh in meshes:
        pos, rot = mesh.frames[0][:3], mesh.frames[0][3:]
        for v in mesh.vertices:
            p = bs.rotate(rot, v)
            for k in range(3):
                low[k] = min(low[k], p[k] + pos[k])
                high[k] = max(high[k], p[k] + pos[k])
    return max(high[k] - low[k] for k in range(3))


def extent_in_blender():
    """The scene's largest extent at its first frame, in metres, from
    Blender's own vertices."""
    bpy.context.scene.frame_set(1)
    points = [obj.matrix_world @ v.co for obj in bpy.context.scene.objects
              for v in obj.data.vertices]
    return max(max(p[k] for p in points) - min(p[k] for p in points) for k in range(3))


def drawn_span(path):
    """The larger side of the box round the thumbnail's drawn (not fully
    transparent) pixels, as a share of the picture's side."""
    picture = bpy.data.images.load(path)
    width, height = picture.size
    pixels = picture.pixels[:]
    xs, ys = [], []
    for y in range(height):
        for x in range(width):
            if pixels[4 * (y * width + x) + 3] > 0:
                xs.append(x)
                ys.append(y)
    bpy.data.images.remove(picture)
    if not xs:
        return 0.0
    return max(max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) / float(width)


class ForeignScenes(unittest.TestCase):
    def test_each_format_converts_with_its_texture_animation_and_a_filling_thumbnail(self):
        for format_name, (file_name, export, animated) in FORMATS.items():
            with self.subTest(format_name):
                scratch = bs.Scratch("foreign-" + format_name.lower())
                # The images live in a folder of their own, so the exporter must copy
                # or embed them for the file to keep its textures.
                images = scratch.file("images")
                os.makedirs(images)
                build_scene(images)
                folder = scratch.file("export")
                os.makedirs(folder)
                path = os.path.join(folder, file_name)
                self.assertEqual(export(path), {"FINISHED"})
                self.assertTrue(os.path.isfile(path))

                # Blender's exporters write these formats Y up already: fitted only, 50
                # units at its largest.
                out = scratch.file("scene.pmf")
                code, _, err = bs.ostrel("convert", path, out, "--fit", "50", check=False)
                self.assertEqual(code, 0, err)
                facts = bs.info(out)
                self.assertEqual(facts["meshCount"], 3, facts)
                self.assertIsNotNone(facts["texture"], "the texture is kept:\n" + err)
                self.assertTrue(os.path.isfile(scratch.file("scene.jpg")), err)
                meshes, frames = bs.pmf_meshes(out)
                self.assertAlmostEqual(largest_extent(meshes), 50, delta=0.01)
                if animated:
                    # Sampled at 20 a second over the second Blender's keys span.
                    self.assertGreaterEqual(frames, 15, facts)
                    rises = []
                    for mesh in meshes:
                        ys = [frame[1] for frame in mesh.frames]
                        if max(ys) - min(ys) > 1e-3:
                            rises.append(max(ys) - min(ys))
                    self.assertEqual(len(rises), 1, "one mesh rises: %s" % rises)
                    # Blender's 2 m at the scale that fitted the scene to 50 units.
                    self.assertAlmostEqual(rises[0], 2 * 50 / extent_in_blender(), delta=0.05)

                picture = scratch.file("thumbnail.png")
                bs.ostrel("thumbnail", "-s", str(THUMBNAIL_SIDE), out, picture)
                self.assertGreaterEqual(drawn_span(picture), 0.4)


def blender_axes(x, y, z):
    """A point of the game's axes (Y up) in Blender's (Z up), as Blender's glTF
    importer turns it."""
    return (x, -z, y)


class ExportedGltfInBlender(unittest.TestCase):
    def test_blender_reads_the_frames_of_an_exported_clip_at_their_times(self):
        two = ("two\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
               "0 0 0\n0 0 0 1\n1 2 3\n0 0.70710678 0 0.70710678\n")
        scratch = bs.Scratch("exported-gltf")
        with open(scratch.file("two.oxm"), "w") as f:
            f.write("1\n2\n" + two)
        for source in (os.path.join(bs.SAMPLES, "crate.oxm"), scratch.file("two.oxm")):
            name = os.path.splitext(os.path.basename(source))[0]
            with self.subTest(name):
                glb, pmf = scratch.file(name + ".glb"), scratch.file(name + ".pmf")
                bs.ostrel("export", source, glb)
                bs.ostrel("convert", source, pmf)
                meshes, frames = bs.pmf_meshes(pmf)
                # Blender frame k at k / 20 s: the model's rate.
                scene = bs.empty_scene(fps=20, frame_start=0, frame_end=frames - 1)
                self.assertEqual(bpy.ops.import_scene.gltf(filepath=glb), {"FINISHED"})
                objects = {obj.name.lower(): obj for obj in scene.objects}
                for mesh in meshes:
                    obj = objects[mesh.name.decode("latin-1").rstrip().lower()]
                    # A key per frame and one at the clip's end that holds the last.
                    for curve in obj.animation_data.action.fcurves:
                        keys = curve.keyframe_points
                        self.assertEqual([k.co[0] for k in keys], list(range(frames + 1)),
                                         curve.data_path)
                        self.assertEqual({k.interpolation for k in keys}, {"CONSTANT"})
                        self.assertEqual(keys[frames].co[1], keys[frames - 1].co[1])
                    for k in list(range(frames)) + [frames]:
                        scene.frame_set(k)
                        want = mesh.frames[min(k, frames - 1)]
                        where = obj.matrix_world.translation
                        self.assertTrue(bs.close(tuple(where), blender_axes(*want[:3]), 1e-4),
                                        "%s at frame %d: %s, not %s" % (obj.name, k, where, want))
                        q = obj.matrix_world.to_quaternion()
                        length = sum(c * c for c in want[3:7]) ** 0.5
                        x, y, z = blender_axes(*want[3:6])
                        dot = (q.w * want[6] + q.x * x + q.y * y + q.z * z) / length
                        self.assertAlmostEqual(abs(dot), 1, delta=1e-5,
                                               msg="%s at frame %d" % (obj.name, k))


def build_animated_scene():
    """The object Suzanne holding the mesh Monkey, keyed on frames 1 to 41 (it
    rises 2 m and turns a quarter), beside two still cubes whose object names
    are UTF-8 beyond ASCII: Cyrillic, and Latin with an accent."""
    bs.empty_scene(fps=24, frame_start=1, frame_end=41)
    bpy.ops.mesh.primitive_monkey_add(size=2, location=(0, 0, 1))
    monkey = bpy.context.object
    monkey.name, monkey.data.name = "Suzanne", "Monkey"
    monkey.keyframe_insert("location", frame=1)
    monkey.keyframe_insert("rotation_euler", frame=1)
    monkey.location.z = 3
    monkey.rotation_euler.z = 1.5707963
    monkey.keyframe_insert("location", frame=41)
    monkey.keyframe_insert("rotation_euler", frame=41)
    for name, x in (("\u041a\u0440\u044b\u0448\u043a\u0430", 3), ("Z\u00fcrich", -3)):
        bpy.ops.mesh.primitive_cube_add(size=1, location=(x, 0, 0.5))
        bpy.context.object.name = name
        bpy.context.object.data.name = "Cube" + str(x)
    bpy.context.scene.frame_set(1)


# The same scene in each format Blender writes with an animation.
ANIMATED_FORMATS = {
    "glTF": ("scene.glb", lambda path: bpy.ops.export_scene.gltf(
        filepath=path, export_format="GLB", export_animations=True)),
    "FBX": ("scene.fbx", lambda path: bpy.ops.export_scene.fbx(filepath=path, bake_anim=True)),
    "Collada": ("scene.dae", lambda path: bpy.ops.wm.collada_export(
        filepath=path, include_animations=True)),
}

# The game names of the three objects: after the object, in printable ASCII.
GAME_NAMES = {b"suzanne ", b"______  ", b"zurich  "}


def posed_boxes(meshes):
    """Per mesh name, per frame, the box round its vertices as posed then."""
    boxes = {}
    for mesh in meshes:
        frames = []
        for frame in mesh.frames:
            points = [bs.rotate(frame[3:], v) for v in mesh.vertices]
            frames.append([min(p[k] + frame[k] for p in points) for k in range(3)] +
                          [max(p[k] + frame[k] for p in points) for k in range(3)])
        boxes[mesh.name] = frames
    return boxes


class SameSceneEveryFormat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = bs.Scratch("same-scene")
        build_animated_scene()
        cls.models, cls.warnings = {}, {}
        for format_name, (file_name, export) in ANIMATED_FORMATS.items():
            path = cls.scratch.file(file_name)
            assert export(path) == {"FINISHED"}, format_name
            out = cls.scratch.file(file_name + ".pmf")
            code, _, err = bs.ostrel("convert", path, out, check=False)
            assert code == 0, err
            cls.models[format_name] = bs.pmf_meshes(out)
            cls.warnings[format_name] = err
        # The add-on refuses names outside printable ASCII: Suzanne alone, as
        # the glTF of her alone.
        for obj in bpy.context.scene.objects:
            obj.select_set(obj.name == "Suzanne")
        cls.addon = cls.scratch.file("addon.pmf")
        assert bpy.ops.export_scene.ostrel(filepath=cls.addon, use_selection=True) == {"FINISHED"}
        cls.suzanne = cls.scratch.file("suzanne.glb")
        assert bpy.ops.export_scene.gltf(filepath=cls.suzanne, export_format="GLB",
                                         use_selection=True) == {"FINISHED"}
        bs.ostrel("convert", cls.suzanne, cls.suzanne + ".pmf")

    def test_meshes_are_named_after_their_objects_in_printable_ascii(self):
        for format_name, (meshes, _) in self.models.items():
            with self.subTest(format_name):
                self.assertEqual({mesh.name for mesh in meshes}, GAME_NAMES)
                # Each changed name is a warning.
                self.assertIn("named '______", self.warnings[format_name])
                self.assertIn("named 'zurich", self.warnings[format_name])
                bs.ostrel("validate", self.scratch.file(ANIMATED_FORMATS[format_name][0] + ".pmf"))

    def test_every_format_gives_the_same_frames_poses_and_size(self):
        # From the first key to the last (frames 1 to 41 at 24 a second) at 20 a second.
        expected_frames = int(40 / 24 * 20 + 1e-4) + 1
        reference = posed_boxes(self.models["glTF"][0])
        first = [frames_of[0] for frames_of in reference.values()]
        size = max(max(b[3 + k] for b in first) - min(b[k] for b in first) for k in range(3))
        # Blender's metres: the monkey's 2.7 m and the cubes 6 m apart.
        self.assertAlmostEqual(size, extent_in_blender(), delta=1e-3)
        for format_name, (meshes, frames) in self.models.items():
            with self.subTest(format_name):
                self.assertEqual(frames, expected_frames)
                boxes = posed_boxes(meshes)
                for name, frames_of in reference.items():
                    for k, (a, b) in enumerate(zip(frames_of, boxes[name])):
                        self.assertTrue(bs.close(a, b, 2e-3), "%s frame %d: %s against %s" %
                                        (name, k, b, a))

    def test_the_gltf_and_the_addons_export_name_the_same_meshes(self):
        code, out, err = bs.ostrel("diff", "--json", self.addon, self.suzanne + ".pmf",
                                   check=False)
        meshes = json.loads(out)["meshes"]
        self.assertEqual(len(meshes), 1, out + err)
        self.assertIn(meshes[0]["change"], ("same", "changed"), out + err)


if __name__ == "__main__":
    bs.run_suite()
