# A scene built here (a scaled cube, a UV sphere, the monkey head with a
# modifier, an animated object with a child, a mirrored cube, textured
# materials) exported by the add-on to .pmf and .oxm, a pose per scene frame,
# and checked with the tool: validate passes with warnings counted as
# failures, info gives the meshes, triangles and frames the scene holds, the
# poses of every frame are Blender's evaluated world transforms, the posed
# vertices are where Blender draws them, front faces face outwards, and the
# .pmf equals what the tool makes of the .oxm apart from the name key.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_support as bs  # noqa: E402

import bpy  # noqa: E402

FRAMES = (1, 24)
TEXTURE_SIZE = 64


def generated_image(name, colour):
    """An image made with Blender's image API, never saved (the export
    re-encodes it)."""
    image = bpy.data.images.new(name, TEXTURE_SIZE, TEXTURE_SIZE)
    pixels = []
    for y in range(TEXTURE_SIZE):
        for x in range(TEXTURE_SIZE):
            check = ((x // 8) + (y // 8)) % 2
            pixels += [colour[0] * check, colour[1], colour[2] * (1 - check), 1.0]
    image.pixels = pixels
    return image


def textured_material(name, image):
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    tree = material.node_tree
    bsdf = tree.nodes["Principled BSDF"]
    node = tree.nodes.new("ShaderNodeTexImage")
    node.image = image
    tree.links.new(node.outputs["Color"], bsdf.inputs["Base Color"])
    return material


def build_scene():
    scene = bs.empty_scene(fps=24, frame_start=FRAMES[0], frame_end=FRAMES[1])
    ops = bpy.ops.mesh
    planks = textured_material("Planks", generated_image("planks", (0.8, 0.5, 0.2)))
    other = textured_material("Skin", generated_image("skin", (0.2, 0.9, 0.4)))

    ops.primitive_cube_add(size=2, location=(0, 0, 1))
    cube = bpy.context.object
    cube.name = "Crate"
    cube.scale = (1.0, 2.0, 0.5)
    cube.data.materials.append(planks)

    ops.primitive_uv_sphere_add(segments=16, ring_count=8, radius=1.5, location=(4, 1, 1.5),
                                rotation=(0.3, 0.2, 0.1))
    sphere = bpy.context.object
    sphere.name = "Ball"
    sphere.data.materials.append(planks)

    ops.primitive_monkey_add(size=2, location=(-4, 0, 1))
    monkey = bpy.context.object
    monkey.name = "Suzanne_Head"  # cut to suzanne_ by the game
    monkey.modifiers.new("Subdivision", "SUBSURF").levels = 1
    monkey.data.materials.append(other)

    ops.primitive_cube_add(size=1, location=(0, -5, 0))
    spinner = bpy.context.object
    spinner.name = "Spinner"
    for frame, location, rotation in ((1, (0, -5, 0), (0, 0, 0)), (12, (2, -5, 3), (0.5, 1.0, 2.0)),
                                      (24, (0, -6, 1), (0, 0, 3.5))):
        spinner.location, spinner.rotation_euler = location, rotation
        spinner.keyframe_insert("location", frame=frame)
        spinner.keyframe_insert("rotation_euler", frame=frame)

    ops.primitive_cube_add(size=0.5, location=(1.5, 0, 0))
    child = bpy.context.object
    child.name = "Satellite"
    child.parent = spinner  # follows the spinner, at its place relative to it

    ops.primitive_cube_add(size=1, location=(0, 5, 1), rotation=(0, 0, 0.4))
    mirrored = bpy.context.object
    mirrored.name = "Mirror"
    mirrored.scale = (-1.0, 1.0, 1.0)
    scene.frame_set(FRAMES[0])
    return scene


def evaluated_triangles(obj):
    depsgraph = bpy.context.evaluated_depsgraph_get()
    mesh = obj.evaluated_get(depsgraph).to_mesh()
    mesh.calc_loop_triangles()
    count = len(mesh.loop_triangles)
    world = [tuple(obj.matrix_world @ v.co) for v in mesh.vertices]
    obj.evaluated_get(depsgraph).to_mesh_clear()
    return count, world


def game_pose(obj):
    location, rotation, _ = obj.matrix_world.decompose()
    return (bs.game_axes(*location),
            bs.game_axes(rotation.x, rotation.y, rotation.z) + (rotation.w,))


class ExportScene(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = bs.Scratch("export_scene")
        cls.scene = build_scene()
        cls.objects = [o for o in bpy.context.view_layer.objects if o.type == "MESH"]
        cls.pmf, cls.oxm = cls.scratch.file("scene.pmf"), cls.scratch.file("scene.oxm")
        cls.reports = {}
        for path in (cls.pmf, cls.oxm):
            assert bpy.ops.export_scene.ostrel(filepath=path,
                                               frame_sampling="SCENE") == {"FINISHED"}
            cls.reports[path] = bs.last_reports()

    def test_validate_passes_with_warnings_as_failures(self):
        for path in (self.pmf, self.oxm):
            bs.validate(self, path)

    def test_info_gives_the_meshes_triangles_and_frames_of_the_scene(self):
        expected = []
        for obj in self.objects:
            triangles, world = evaluated_triangles(obj)
            expected.append((obj.name[:8].lower().ljust(8), len(world), triangles))
        for path in (self.pmf, self.oxm):
            facts = bs.info(path)
            got = [(m["name"].lower(), m["vertices"], m["faces"]) for m in facts["meshes"]]
            self.assertEqual(got, expected, path)
            self.assertEqual(facts["frameCount"], FRAMES[1] - FRAMES[0] + 1)
            self.assertEqual(facts["polyCount"], sum(e[2] for e in expected))
            self.assertTrue(facts["texture"]["decoded"], facts["texture"])
            self.assertEqual((facts["texture"]["width"], facts["texture"]["height"]),
                             (TEXTURE_SIZE, TEXTURE_SIZE))

    def test_the_binary_model_is_the_tools_conversion_of_the_text_model(self):
        converted = self.scratch.file("converted.pmf")
        bs.ostrel("convert", self.oxm, converted)
        bs.assert_same_model(self, self.pmf, converted)

    def test_poses_are_the_evaluated_world_transforms_of_every_frame(self):
        meshes, frame_count = bs.pmf_meshes(self.pmf)
        self.assertEqual(frame_count, 24)
        for k, frame in enumerate(range(FRAMES[0], FRAMES[1] + 1)):
            self.scene.frame_set(frame)
            for obj, mesh in zip(self.objects, meshes):
                position, rotation = game_pose(obj)
                stored = mesh.frames[k]
                if obj.name == "Mirror":
                    # A mirroring matrix splits into a rotation and a scale in
                    # more than one way: its posed vertices show it is right.
                    self.assertTrue(bs.close(stored[:3], position, 1e-6))
                    continue
                self.assertTrue(bs.close(stored[:3], position, 1e-6),
                                "%s frame %d: %s, Blender %s" % (obj.name, frame, stored[:3],
                                                                 position))
                sign = 1 if sum(a * b for a, b in zip(stored[3:], rotation)) >= 0 else -1
                self.assertTrue(bs.close(stored[3:], [sign * r for r in rotation], 1e-6),
                                "%s frame %d: %s, Blender %s" % (obj.name, frame, stored[3:],
                                                                 rotation))
        self.scene.frame_set(FRAMES[0])

    def test_posed_vertices_are_where_blender_has_them(self):
        meshes, _ = bs.pmf_meshes(self.pmf)
        for k, frame in ((0, FRAMES[0]), (11, 12), (23, FRAMES[1])):
            self.scene.frame_set(frame)
            for obj, mesh in zip(self.objects, meshes):
                _, world = evaluated_triangles(obj)
                pose = mesh.frames[k]
                for v, w in zip(mesh.vertices, world):
                    posed = [a + b for a, b in zip(bs.rotate(pose[3:], v), pose[:3])]
                    self.assertTrue(bs.close(posed, bs.game_axes(*w), 2e-5),
                                    "%s frame %d: %s, Blender %s" % (obj.name, frame, posed,
                                                                     bs.game_axes(*w)))
        self.scene.frame_set(FRAMES[0])

    def test_front_faces_face_outwards(self):
        # The editor shows the side from which a face's stored corners B, A, C
        # run counter-clockwise. Closed convex meshes: every such normal
        # points away from the centre, mirrored or not.
        meshes, _ = bs.pmf_meshes(self.pmf)
        for obj, mesh in zip(self.objects, meshes):
            if obj.name not in ("Crate", "Ball", "Mirror"):
                continue
            centre = [sum(v[i] for v in mesh.vertices) / len(mesh.vertices) for i in range(3)]
            for a, b, c in mesh.faces:
                p, q, r = mesh.vertices[b], mesh.vertices[a], mesh.vertices[c]
                u = [q[i] - p[i] for i in range(3)]
                w = [r[i] - p[i] for i in range(3)]
                normal = (u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                          u[0] * w[1] - u[1] * w[0])
                outward = [(p[i] + q[i] + r[i]) / 3 - centre[i] for i in range(3)]
                self.assertGreater(sum(n * o for n, o in zip(normal, outward)), 0, obj.name)

    def test_the_texture_is_written_beside_the_model_with_a_warning_for_the_other(self):
        for path in (self.pmf, self.oxm):
            jpeg = bs.read_bytes(path[:-3] + "jpg")
            self.assertEqual(jpeg[:3], b"\xff\xd8\xff")
            # The colours are the image's, not changed by a view transform.
            written = bpy.data.images.load(path[:-3] + "jpg")
            source = bpy.data.images["planks"]
            for x, y in ((4, 4), (12, 4), (28, 52)):
                at = 4 * (y * TEXTURE_SIZE + x)
                self.assertTrue(bs.close(written.pixels[at:at + 3], source.pixels[at:at + 3],
                                         0.03), (x, y))
            bpy.data.images.remove(written)
            warnings = [m for level, m in self.reports[path] if level == "WARNING"]
            self.assertEqual(warnings, ["'Suzanne_Head' uses the image 'skin': the model has one "
                                        "texture, 'planks' (of 'Crate')"])

    def test_game_rate_samples_the_range_at_20_frames_a_second(self):
        path = self.scratch.file("game_rate.pmf")
        self.assertEqual(bpy.ops.export_scene.ostrel(filepath=path, frame_sampling="GAME"),
                         {"FINISHED"})
        meshes, frame_count = bs.pmf_meshes(path)
        # 23 scene frames at 24 a second: 0.958 s, poses at 0, 0.05, ... 0.95 s
        self.assertEqual(frame_count, 20)
        spinner = self.objects.index(bpy.data.objects["Spinner"])
        for k in range(frame_count):
            position = FRAMES[0] + k * 24 / 20
            self.scene.frame_set(int(position), subframe=position - int(position))
            expected, _ = game_pose(bpy.data.objects["Spinner"])
            self.assertTrue(bs.close(meshes[spinner].frames[k][:3], expected, 1e-6), k)
        self.scene.frame_set(FRAMES[0])
        bs.validate(self, path)

    def test_options_select_objects_modifiers_axes_and_scale(self):
        bpy.ops.object.select_all(action="DESELECT")
        bpy.data.objects["Suzanne_Head"].select_set(True)
        bpy.data.objects["Ball"].select_set(True)
        path = self.scratch.file("options.pmf")
        self.assertEqual(bpy.ops.export_scene.ostrel(
            filepath=path, use_selection=True, use_mesh_modifiers=False, axis_forward="Y",
            axis_up="Z", global_scale=2.0), {"FINISHED"})
        meshes, _ = bs.pmf_meshes(path)
        self.assertEqual([m.name for m in meshes], [b"ball    ", b"suzanne_"])
        monkey = bpy.data.objects["Suzanne_Head"].data
        monkey.calc_loop_triangles()
        self.assertEqual(len(meshes[1].faces), len(monkey.loop_triangles))
        # Blender's own axes, positions doubled
        self.assertTrue(bs.close(meshes[0].frames[0][:3], (8, 2, 3), 1e-6), meshes[0].frames[0])
        self.assertTrue(bs.close(meshes[1].frames[0][:3], (-8, 0, 2), 1e-6), meshes[1].frames[0])


if __name__ == "__main__":
    bs.run_suite()
