# Files that declare more than they hold, or more than the tool takes in:
# the import refuses each at once, with the file, the line or byte and the
# count in its reason, through the operator's report, and makes nothing (no
# object, mesh, material or image, the scene's frame range as it was), even
# with a texture beside the file.
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_support as bs  # noqa: E402

import bpy  # noqa: E402


def pmf(mesh_count, frame_count, body=b"", anim_count=0):
    return b"PMF1" + bytes([10]) + struct.pack("<iii", mesh_count, frame_count, anim_count) + body


def mesh_block(vertices, faces, texcoords):
    return b"\0" * 8 + struct.pack("<iii", vertices, faces, texcoords)


# (case, file name, bytes, where and why)
HOSTILE = [
    ("12 bytes claiming 0x7fffffff meshes", "many.oxm", b"0x7fffffff\n0",
     "line 1: mesh count 2147483647 makes the model larger than the 2 GiB limit"),
    ("mesh count the text does not hold", "meshes.oxm", b"3000000\n0\n",
     "line 1: mesh count 3000000 needs more lines than the file has (it ends after 0 meshes)"),
    ("frames of a mesh the text does not hold", "frames.oxm", b"1\n10000000\n",
     "line 1: mesh count 1 needs more lines than the file has (it ends after 0 meshes)"),
    ("vertex count the text does not hold", "vertices.oxm", b"1\n0\nx\n80000000\n0\n0\n",
     "line 4: mesh 0 'x       ': vertex count 80000000 needs more lines than the file has "
     "(the text ends after 0 of them)"),
    ("texture coordinates the text does not hold", "texcoords.oxm",
     b"1\n0\nbox\n3\n0\n5000000\n0 0 0\n1 0 0\n0 1 0\n",
     "line 6: mesh 0 'box     ': texture coordinate count 5000000 needs more lines than the "
     "file has (the text ends after 0 of them)"),
    ("poses the text does not hold", "poses.oxm", b"1\n900000\nx\n0\n0\n0\n0 0 0\n0 0 0 1\n",
     "line 2: frame count 900000 needs more lines than the file has (mesh 0 'x       ' ends "
     "after 1 frames)"),
    ("faces beyond the budget", "faces.oxm", b"1\n0\nx\n0\n99999999\n0\n",
     "line 5: face count 99999999 makes the model larger than the 2 GiB limit"),
    ("poses beyond the budget", "budget.oxm", b"100\n1000000\n",
     "line 2: frame count 1000000 for 100 meshes makes the model larger than the 2 GiB limit"),
    ("a frame count beyond the format's", "long.oxm", b"1\n50000000\n",
     "line 2: frame count 50000000 is too large (at most 42949672)"),
    ("1 MiB of binary model declaring 37 449 meshes of a pose each", "meshes.pmf",
     pmf(37449, 1, b"\0" * ((1 << 20) - 17)),
     "byte 5: mesh count 37449 with 1 frames needs more bytes than the file has"),
    ("17 bytes claiming 0x7fffffff meshes", "many.pmf", pmf(0x7FFFFFFF, 0),
     "byte 5: mesh count 2147483647 with 0 frames needs more bytes than the file has"),
    ("a binary frame count beyond the format's", "long.pmf", pmf(0, 50000000),
     "byte 9: frame count 50000000 is too large (at most 42949672)"),
    ("a binary vertex count beyond the file", "vertices.pmf",
     pmf(1, 0, mesh_block(0x7FFFFFFF, 0, 0)),
     "byte 17: mesh 0's block of 25769803784 bytes runs past the end of the file"),
]


class ImportLimits(unittest.TestCase):
    def test_hostile_files_are_refused_with_their_reason_and_make_nothing(self):
        scratch = bs.Scratch("hostile")
        for case, name, data, reason in HOSTILE:
            with self.subTest(case=case):
                path = scratch.file(name)
                with open(path, "wb") as f:
                    f.write(data)
                with open(scratch.file(name[:-3] + "jpg"), "wb") as f, \
                        open(os.path.join(bs.SAMPLES, "crate.jpg"), "rb") as jpeg:
                    f.write(jpeg.read())
                scene = bs.empty_scene(frame_start=1, frame_end=7)
                with self.assertRaises(RuntimeError) as raised:
                    bpy.ops.import_scene.ostrel(filepath=path)
                message = "Can't import this model: %s, %s" % (path, reason)
                self.assertIn(message, str(raised.exception))
                self.assertEqual(bs.last_reports(), [("ERROR", message)])
                for kind in ("objects", "meshes", "materials", "images", "actions"):
                    self.assertEqual(len(getattr(bpy.data, kind)), 0, kind)
                self.assertEqual((scene.frame_start, scene.frame_end), (1, 7))

    def test_a_file_that_holds_what_it_declares_still_reads(self):
        # The last record may end without its line end; the values of a
        # record may run over several lines, as the editor reads them.
        scratch = bs.Scratch("complete")
        path = scratch.file("tri.oxm")
        with open(path, "wb") as f:
            f.write(b"1\n1\ntri\n3\n1\n3\n0 0 0\n1\n0\n0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n"
                    b"0 1 2\n0 0 0\n0 0 0 1")
        bs.empty_scene()
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=path), {"FINISHED"})
        obj = bpy.data.objects["tri"]
        self.assertEqual([tuple(v.co) for v in obj.data.vertices],
                         [(0, 0, 0), (1, 0, 0), (0, 0, 1)])

    def test_meshes_that_share_names_get_the_names_blender_gives(self):
        # The import names the new data itself, in order of name (as Blender
        # keeps it), to spare Blender numbering each taken name: the names
        # must be the ones Blender would have chosen, objects in file order.
        seq = ["box", "box", "box.001", "lid", "box", "q.7", "q.7", "q", "lid"] + ["m"] * 1100
        # What Blender names them, beside a mesh and an object "box" already there.
        bs.empty_scene()
        bpy.data.meshes.new("box")
        bpy.data.objects.new("box", None)
        meshes = [bpy.data.meshes.new(n).name for n in seq]
        objects = [bpy.data.objects.new(n, None).name for n in seq]

        scratch = bs.Scratch("shared_names")
        path = scratch.file("names.oxm")
        with open(path, "w") as f:
            f.write("%d\n1\n" % len(seq))
            for name in seq:
                f.write("%s\n0\n0\n0\n0 0 0\n0 0 0 1\n" % name)
        bs.empty_scene()
        bpy.data.meshes.new("box")
        bpy.context.collection.objects.link(bpy.data.objects.new("box", None))
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=path), {"FINISHED"})
        made = [o for o in bpy.context.view_layer.objects if o.type == "MESH"]
        self.assertEqual([o.name for o in made], objects)
        self.assertEqual([o.data.name for o in made], meshes)

    def test_a_model_of_many_frames_and_no_meshes_imports_at_once(self):
        # 17 bytes the tool reads: no mesh, so the frames cost nothing and
        # nothing is keyed; the frame range still spans them, as far as
        # Blender's frames go.
        scratch = bs.Scratch("no_meshes")
        path = scratch.file("empty.pmf")
        with open(path, "wb") as f:
            f.write(pmf(0, 40000000))
        scene = bs.empty_scene()
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=path), {"FINISHED"})
        self.assertEqual(len(bpy.data.objects), 0)
        self.assertEqual(scene.frame_end, 1048574)  # Blender's last frame


if __name__ == "__main__":
    bs.run_suite()
