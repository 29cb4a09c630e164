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
    # (Blender's grid has a few more distinct UVs than vertices: corners of
    # one point differ in their last bits)
    ("an oversized mesh", grid, {},
     ("'Grid' has 65792 vertices and ", " texture coordinates: a mesh of the game holds at "
      "most 65 535 of each (choose Split Large Meshes, or divide it)")),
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
