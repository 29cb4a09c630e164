# The game's limits, checked by the export before it writes: each fault is
# reported in Blender's info area (an error makes the operator fail) and
# nothing is written, not even over an existing file; a mesh too large for
# the game is split when that is chosen.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_support as bs  # noqa: E402

import bpy  # noqa: E402

# A grid of 257 x 256 vertices: 65 792, more than a mesh of the game holds.
GRID = (256, 255)


def cube(name, location=(0, 0, 0)):
    bpy.ops.mesh.primitive_cube_add(size=1, location=location)
    bpy.context.object.name = name
    return bpy.context.object


def grid(name="Grid"):
    bpy.ops.mesh.primitive_grid_add(x_subdivisions=GRID[0], y_subdivisions=GRID[1], size=10)
    bpy.context.object.name = name
    return bpy.context.object


def colliding_names():
    cube("Wheel_Front_L")
    cube("Wheel_Front_R", (2, 0, 0))


def letter_case_only():
    cube("Door")
    cube("DOOR", (2, 0, 0))


def name_outside_ascii():
    cube("Kühler")


def blank_name():
    cube(" ")


def no_uv_map():
    obj = cube("Plain")
    obj.data.uv_layers.remove(obj.data.uv_layers[0])


def not_finite():
    obj = cube("Broken")
    obj.data.vertices[3].co = (float("nan"), 0, 0)


def pose_beyond_floats():
    cube("Far").location = (3e38, 0, 0)  # scaled by 10 below


# (case, scene builder, export options, the error's text)
REFUSED = [
    ("colliding names", colliding_names, {},
     "'Wheel_Front_R' is known to the game as 'wheel_fr', like object 'Wheel_Front_L'"),
    ("names that differ in letter case", letter_case_only, {},
     "'DOOR' is known to the game as 'door', like object 'Door'"),
    ("a name outside ASCII", name_outside_ascii, {},
     "object 'Kühler': 'K\\xc3\\xbchler' holds a character outside printable ASCII"),
    ("a blank name", blank_name, {}, "a mesh name needs a character other than a blank"),
    # (the UVs Blender gives a point of its grid differ in their last bit:
    # they count as one)
    ("an oversized mesh", grid, {},
     "'Grid' has 65792 vertices and 65792 texture coordinates: a mesh of the game holds at "
     "most 65 535 of each (choose Split Large Meshes, or divide it)"),
    ("a mesh without UVs", no_uv_map, {},
     "'Plain' has no UV map: the game's meshes need texture coordinates"),
    ("a vertex that is not finite", not_finite, {},
     "'Broken': a vertex that is not finite"),
    ("a pose beyond 32-bit floats", pose_beyond_floats, {"global_scale": 10},
     "'Far': its pose at frame 1 is not finite or beyond a 32-bit float"),
    ("nothing to export", lambda: None, {}, "no mesh objects to export"),
    ("nothing selected", lambda: cube("Lonely").select_set(False), {"use_selection": True},
     "no mesh objects to export among the selected objects"),
]


class Limits(unittest.TestCase):
    def test_faults_are_reported_and_nothing_is_written(self):
        for case, build, options, error in REFUSED:
            for extension in (".pmf", ".oxm"):
                with self.subTest(case=case, extension=extension):
                    scratch = bs.Scratch("limits")
                    bs.empty_scene()
                    build()
                    path = scratch.file("model" + extension)
                    with open(path, "wb") as f:
                        f.write(b"the old file")
                    with self.assertRaises(RuntimeError) as raised:
                        bpy.ops.export_scene.ostrel(filepath=path, **options)
                    fragments = error if isinstance(error, tuple) else (error,)
                    errors = [m for level, m in bs.last_reports() if level == "ERROR"]
                    for fragment in fragments:
                        self.assertIn(fragment, str(raised.exception))
                        self.assertTrue(any(fragment in m for m in errors), errors)
                    self.assertEqual(sorted(os.listdir(scratch.path)), ["model" + extension])
                    self.assertEqual(bs.read_bytes(path), b"the old file")

    def test_another_extension_is_refused(self):
        scratch = bs.Scratch("extension")
        bs.empty_scene()
        cube("Box")
        with self.assertRaises(RuntimeError) as raised:
            bpy.ops.export_scene.ostrel(filepath=scratch.file("model.obj"))
        self.assertIn("name the file .pmf (binary model) or .oxm (text model)",
                      str(raised.exception))
        self.assertEqual(os.listdir(scratch.path), [])

    def test_a_large_mesh_is_split_when_chosen(self):
        scratch = bs.Scratch("split")
        bs.empty_scene()
        big = grid()
        big.location = (1, 2, 3)
        cube("Grid2", (0, 0, 20))  # the second part's first choice of name is taken
        path = scratch.file("split.pmf")
        self.assertEqual(bpy.ops.export_scene.ostrel(filepath=path, large_meshes="SPLIT"),
                         {"FINISHED"})
        warnings = [m for level, m in bs.last_reports() if level == "WARNING"]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertRegex(warnings[0], r"^'Grid' has 65792 vertices and \d+ texture coordinates: "
                         r"split into 2 meshes, 'Grid', 'Grid3'$")
        bs.validate(self, path, fail_on="error")  # (it warns of the missing texture)
        facts = bs.info(path)
        self.assertEqual([m["name"] for m in facts["meshes"]], ["grid    ", "grid3   ", "grid2   "])
        self.assertTrue(all(m["vertices"] <= 65535 and m["texCoords"] <= 65535
                            for m in facts["meshes"]))

        # The parts hold the grid's triangles, in order, posed as the grid is.
        mesh = big.data
        mesh.calc_loop_triangles()
        expected = [tuple(bs.game_axes(*(big.matrix_world @ mesh.vertices[v].co))
                          for v in t.vertices) for t in mesh.loop_triangles]
        meshes, _ = bs.pmf_meshes(path)
        posed = []
        for part in meshes[:2]:
            pose = part.frames[0]
            for a, b, c in part.faces:
                # the text order B, A, C is Blender's corner order
                posed.append(tuple(tuple(p + q for p, q in zip(bs.rotate(pose[3:],
                                                                         part.vertices[i]),
                                                               pose[:3]))
                                   for i in (b, a, c)))
        self.assertEqual(len(posed), len(expected))
        for got, want in zip(posed, expected):
            self.assertTrue(all(bs.close(g, w, 1e-6) for g, w in zip(got, want)), (got, want))

    def test_blenders_own_grid_of_65535_vertices_exports(self):
        # Blender's grid operator gives a point's corners UVs that differ in
        # their last bit: 66 049 distinct UVs for 65 535 vertices. Closer than
        # the game's 32-bit coordinates tell apart, they are one coordinate.
        scratch = bs.Scratch("grid_limit")
        bs.empty_scene()
        bpy.ops.mesh.primitive_grid_add(x_subdivisions=256, y_subdivisions=254, size=10)
        obj = bpy.context.object
        mesh = obj.data
        self.assertEqual(len(mesh.vertices), 65535)
        path = scratch.file("grid.pmf")
        self.assertEqual(bpy.ops.export_scene.ostrel(filepath=path), {"FINISHED"})
        bs.validate(self, path, fail_on="error")  # (it warns of the missing texture)
        facts = bs.info(path)["meshes"]
        self.assertEqual([(m["vertices"], m["texCoords"]) for m in facts], [(65535, 65535)])
        # Each corner's coordinate is Blender's UV there, to the last bit or so.
        stored = bs.pmf_meshes(path)[0][0]
        mesh.calc_loop_triangles()
        uvs = mesh.uv_layers.active.data
        self.assertEqual(len(stored.texfaces), len(mesh.loop_triangles))
        for triangle, (b, a, c) in zip(mesh.loop_triangles, stored.texfaces):
            for loop, index in zip(triangle.loops, (a, b, c)):
                want, got = tuple(uvs[loop].uv), stored.texcoords[index]
                self.assertTrue(all(abs(w - g) <= 2**-23 for w, g in zip(want, got)),
                                (want, got))

    def test_a_different_texture_beside_the_model_is_replaced_only_when_asked(self):
        crate_jpeg = os.path.join(bs.SAMPLES, "crate.jpg")
        other = b"\xff\xd8\xff another picture"
        for extension in (".pmf", ".oxm"):
            with self.subTest(extension=extension):
                scratch = bs.Scratch("replace_texture")
                bs.empty_scene()
                box = cube("Box")
                material = bpy.data.materials.new("Crate")
                material.use_nodes = True
                node = material.node_tree.nodes.new("ShaderNodeTexImage")
                node.image = bpy.data.images.load(crate_jpeg)
                material.node_tree.links.new(
                    node.outputs["Color"],
                    material.node_tree.nodes["Principled BSDF"].inputs["Base Color"])
                box.data.materials.append(material)
                path, texture = scratch.file("model" + extension), scratch.file("model.jpg")
                with open(texture, "wb") as f:
                    f.write(other)

                # Refused, nothing written, the picture kept.
                with self.assertRaises(RuntimeError) as raised:
                    bpy.ops.export_scene.ostrel(filepath=path)
                reason = ("%s is there and is not this model's texture: it is not replaced "
                          "(Replace Texture replaces it)" % texture)
                self.assertIn(reason, str(raised.exception))
                self.assertIn(("ERROR", reason), bs.last_reports())
                self.assertEqual(sorted(os.listdir(scratch.path)), ["model.jpg"])
                self.assertEqual(bs.read_bytes(texture), other)

                # Asked: replaced, with the model.
                self.assertEqual(bpy.ops.export_scene.ostrel(filepath=path,
                                                             replace_texture=True), {"FINISHED"})
                self.assertEqual(bs.read_bytes(texture), bs.read_bytes(crate_jpeg))
                self.assertTrue(os.path.isfile(path))

                # The same bytes already there: nothing to do, the file stays.
                before = os.stat(texture)
                os.remove(path)
                self.assertEqual(bpy.ops.export_scene.ostrel(filepath=path), {"FINISHED"})
                self.assertTrue(os.path.isfile(path))
                self.assertEqual(os.stat(texture).st_ino, before.st_ino)
                self.assertEqual(bs.read_bytes(texture), bs.read_bytes(crate_jpeg))
                self.assertEqual(sorted(os.listdir(scratch.path)),
                                 sorted(["model" + extension, "model.jpg"]))

    def test_animated_scale_is_a_warning_and_the_first_frames_scale_is_kept(self):
        scratch = bs.Scratch("scale")
        scene = bs.empty_scene(frame_end=10)
        obj = cube("Pulse")
        obj.scale = (2, 2, 2)
        obj.keyframe_insert("scale", frame=1)
        obj.scale = (3, 3, 3)
        obj.keyframe_insert("scale", frame=10)
        scene.frame_set(5)
        path = scratch.file("pulse.pmf")
        self.assertEqual(bpy.ops.export_scene.ostrel(filepath=path, frame_sampling="SCENE"),
                         {"FINISHED"})
        self.assertEqual(scene.frame_current, 5)  # the frame shown stays
        warnings = [m for level, m in bs.last_reports() if level == "WARNING"]
        self.assertEqual(warnings, ["'Pulse': its scale changes over the frames (first at frame "
                                    "2); the game keeps the scale of frame 1"])
        meshes, frames = bs.pmf_meshes(path)
        self.assertEqual(frames, 10)
        self.assertEqual(sorted(set(abs(c) for v in meshes[0].vertices for c in v)), [1.0])


if __name__ == "__main__":
    bs.run_suite()
