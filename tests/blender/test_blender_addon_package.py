# The add-on's zip, as `make blender-addon` builds it, installed the way a
# user installs it (Preferences > Add-ons > Install, here the same operator
# into a scripts folder of the test's own) and enabled: the menu entries and
# the operators are there, and an export from the installed copy passes the
# tool's checks. The zip holds the add-on's folder and nothing else, and its
# versions are the project's.
#
# Extra arguments: --zip PATH --version X.Y.Z
import argparse
import ast
import os
import re
import shutil
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_support as bs  # noqa: E402

import addon_utils  # noqa: E402
import bpy  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--zip", required=True)
parser.add_argument("--version", required=True)
PACKAGE, bs.UNITTEST_ARGS = parser.parse_known_args(bs.UNITTEST_ARGS)


def source_files():
    folder = os.path.join(bs.ADDON_FOLDER, bs.ADDON)
    return sorted("%s/%s" % (bs.ADDON, name) for name in os.listdir(folder)
                  if name.endswith((".py", ".toml")))


class Package(unittest.TestCase):
    def test_the_zip_holds_the_add_on_folder_and_nothing_else(self):
        with zipfile.ZipFile(PACKAGE.zip) as archive:
            self.assertEqual(sorted(n for n in archive.namelist() if not n.endswith("/")),
                             source_files())
            for name in source_files():
                with open(os.path.join(bs.ADDON_FOLDER, name), "rb") as f:
                    self.assertEqual(archive.read(name), f.read(), name)
        self.assertEqual(os.path.basename(PACKAGE.zip),
                         "ostrel-blender-addon-%s.zip" % PACKAGE.version)

    def test_versions_are_the_projects(self):
        folder = os.path.join(bs.ADDON_FOLDER, bs.ADDON)
        with open(os.path.join(folder, "__init__.py")) as f:
            tree = ast.parse(f.read())
        info = next(ast.literal_eval(node.value) for node in tree.body
                    if isinstance(node, ast.Assign) and node.targets[0].id == "bl_info")
        self.assertEqual(".".join(map(str, info["version"])), PACKAGE.version)
        self.assertEqual(info["blender"], (3, 4, 0))
        with open(os.path.join(folder, "blender_manifest.toml")) as f:
            manifest = f.read()
        self.assertRegex(manifest, r'(?m)^version = "%s"$' % re.escape(PACKAGE.version))
        self.assertRegex(manifest, r'(?m)^type = "add-on"$')
        self.assertRegex(manifest, r'(?m)^blender_version_min = "4\.2\.0"$')

    def test_installed_from_the_zip_it_exports_from_the_menu_and_by_script(self):
        scripts = bpy.utils.user_resource("SCRIPTS")
        self.assertTrue(scripts.startswith(bs.ARGS.scratch), scripts)
        shutil.rmtree(os.path.join(scripts, "addons"), ignore_errors=True)  # an earlier run's
        bpy.ops.preferences.addon_install(filepath=PACKAGE.zip)
        installed = os.path.join(scripts, "addons", bs.ADDON, "__init__.py")
        self.assertTrue(os.path.isfile(installed), installed)
        bpy.ops.preferences.addon_enable(module=bs.ADDON)
        self.assertEqual(sys.modules[bs.ADDON].__file__, installed)
        self.assertTrue(addon_utils.check(bs.ADDON)[1])

        texts = []
        for menu in (bpy.types.TOPBAR_MT_file_export, bpy.types.TOPBAR_MT_file_import):
            texts += [getattr(f, "__name__", "") for f in menu._dyn_ui_initialize()]
        self.assertIn("menu_export", texts)
        self.assertIn("menu_import", texts)

        scratch = bs.Scratch("package_export")
        bpy.ops.wm.read_factory_settings(use_empty=False)  # the default cube
        bpy.ops.preferences.addon_enable(module=bs.ADDON)
        bpy.ops.wm.save_as_mainfile(filepath=scratch.file("scene.blend"))
        path = scratch.file("cube.pmf")
        # a path relative to the .blend file, as a pipeline names it
        self.assertEqual(bpy.ops.export_scene.ostrel(filepath="//cube.pmf"), {"FINISHED"})
        bs.validate(self, path, fail_on="error")
        self.assertEqual(bs.info(path)["polyCount"], 12)
        self.assertEqual(bpy.ops.import_scene.ostrel(filepath=path), {"FINISHED"})
        self.assertIn("cube", bpy.data.objects)  # beside the scene's "Cube"


if __name__ == "__main__":
    bs.run_suite()
