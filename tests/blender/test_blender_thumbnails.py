# The export has the tool on PATH write the model's thumbnails into the desktop's shared
# cache (in the background: the test waits for the entry), unless the option is off.
import hashlib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_support as bs  # noqa: E402

import bpy  # noqa: E402


def entry_of(cache, path):
    uri = "file://" + os.path.realpath(path)
    return uri, os.path.join(cache, "thumbnails", "large",
                             hashlib.md5(uri.encode()).hexdigest() + ".png")


class DesktopThumbnails(unittest.TestCase):
    def setUp(self):
        self.scratch = bs.Scratch("thumbnails")
        self.cache = self.scratch.file("cache")
        tools = self.scratch.file("bin")
        os.makedirs(tools)
        os.symlink(os.path.abspath(bs.ARGS.ostrel), os.path.join(tools, "ostrel"))
        self.saved = {name: os.environ.get(name) for name in ("PATH", "XDG_CACHE_HOME")}
        os.environ["PATH"] = tools + os.pathsep + os.environ.get("PATH", "")
        os.environ["XDG_CACHE_HOME"] = self.cache
        bs.empty_scene()
        bpy.ops.mesh.primitive_cube_add(size=2)

    def tearDown(self):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    def test_an_export_writes_the_thumbnail_unless_told_not_to(self):
        written, plain = self.scratch.file("cube.pmf"), self.scratch.file("plain.oxm")
        self.assertEqual(bpy.ops.export_scene.ostrel(filepath=plain, thumbnail_cache=False),
                         {"FINISHED"})
        self.assertEqual(bpy.ops.export_scene.ostrel(filepath=written), {"FINISHED"})
        uri, entry = entry_of(self.cache, written)
        deadline = time.monotonic() + 120
        while not os.path.exists(entry) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(entry), entry)
        with open(entry, "rb") as png:
            self.assertIn(b"Thumb::URI\0" + uri.encode(), png.read())
        self.assertFalse(os.path.exists(entry_of(self.cache, plain)[1]))


if __name__ == "__main__":
    bs.run_suite()
