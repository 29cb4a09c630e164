# What the Blender suites share: the arguments ctest passes, the add-on
# enabled from the source tree as Blender enables an installed one, an empty
# scene per test, the command-line tool run as a user runs it, and the
# comparison of binary models apart from their name key.
#
# A suite runs inside Blender:
#   blender -b --factory-startup --python-exit-code 1 --python SUITE.py --
#       --ostrel PATH/TO/ostrel --source REPOSITORY --scratch FOLDER [unittest arguments]
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import struct  # noqa: E402
import subprocess  # noqa: E402
import unittest  # noqa: E402

import addon_utils  # noqa: E402
import bpy  # noqa: E402


def _arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    parser = argparse.ArgumentParser()
    parser.add_argument("--ostrel", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--scratch", required=True)
    known, rest = parser.parse_known_args(argv)
    return known, rest


ARGS, UNITTEST_ARGS = _arguments()
ADDON_FOLDER = os.path.join(ARGS.source, "integrations", "blender")
SAMPLES = os.path.join(ARGS.source, "samples")

ADDON = "io_scene_ostrel"


def enable_addon():
    """The add-on of the source tree enabled as Blender enables one (bl_info
    checked)."""
    if ADDON_FOLDER not in sys.path:
        sys.path.insert(0, ADDON_FOLDER)
    module = addon_utils.enable(ADDON, default_set=True, handle_error=_raise)
    assert module is not None, "the add-on did not enable"
    return module


def _raise(error):
    raise error


def empty_scene(fps=24, frame_start=1, frame_end=1):
    """Blender's factory state without objects, the add-on enabled again
    (the reset unregisters it)."""
    bpy.ops.wm.read_factory_settings(use_empty=True)
    enable_addon()
    scene = bpy.context.scene
    scene.render.fps, scene.render.fps_base = fps, 1.0
    scene.frame_start, scene.frame_end = frame_start, frame_end
    scene.frame_set(frame_start)
    return scene


def addon_model():
    """The add-on's format module (model.py)."""
    import io_scene_ostrel.model as model
    return model


def last_reports():
    import io_scene_ostrel
    return list(io_scene_ostrel.last_reports)


class Scratch:
    """A fresh folder per test case under the suite's scratch folder."""

    def __init__(self, name):
        self.path = os.path.join(ARGS.scratch, name)
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(self.path)

    def file(self, name):
        return os.path.join(self.path, name)


def ostrel(*args, check=True):
    """Runs the tool; (exit code, standard output, standard error)."""
    run = subprocess.run([ARGS.ostrel] + list(args), capture_output=True, text=True)
    if check and run.returncode != 0:
        raise AssertionError("ostrel %s: exit %d\n%s%s" % (" ".join(args), run.returncode,
                                                          run.stdout, run.stderr))
    return run.returncode, run.stdout, run.stderr


def info(path):
    return json.loads(ostrel("info", "--json", path)[1])


def validate(testcase, path, fail_on="warning"):
    """ostrel validate --fail-on warning (or error) passes on the file."""
    code, out, err = ostrel("validate", "--fail-on", fail_on, path, check=False)
    testcase.assertEqual(code, 0, "ostrel validate %s:\n%s%s" % (path, out, err))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def with_key(data, key):
    """A binary model's bytes as they would be with name key `key`: the key
    byte replaced and the names scrambled again (the layout is walked from the
    counts, as a loader does)."""
    data = bytearray(data)
    old, data[4] = data[4], key
    mesh_count, frame_count, _ = struct.unpack_from("<iii", data, 5)
    at = 17
    for _ in range(mesh_count):
        for i in range(8):
            old = (old + 37) & 255
            key = (key + 37) & 255
            data[at + i] ^= old ^ key
        vertices, faces, texcoords = struct.unpack_from("<iii", data, at + 8)
        at += 20 + 12 * vertices + 12 * faces + 8 * texcoords + 28 * frame_count
    return bytes(data)


def assert_same_model(testcase, first, second, message=""):
    """Two binary model files hold the same model, bit for bit, apart from
    their name key."""
    a, b = read_bytes(first), read_bytes(second)
    if with_key(a, 10) != with_key(b, 10):
        m = addon_model()
        ma, mb = m.decode_pmf(a, first), m.decode_pmf(b, second)
        detail = "meshes %d / %d, frames %d / %d" % (len(ma.meshes), len(mb.meshes),
                                                   ma.frame_count, mb.frame_count)
        for x, y in zip(ma.meshes, mb.meshes):
            for field in ("name", "vertices", "faces", "texcoords", "texfaces", "frames"):
                u, v = getattr(x, field), getattr(y, field)
                if bytes(u) != bytes(v):
                    detail += "\nmesh %r: %s differ (%d / %d values)" % (x.name, field, len(u),
                                                                         len(v))
        testcase.fail("%s and %s differ: %s %s" % (first, second, detail, message))


class PmfMesh:
    pass


def pmf_meshes(path):
    """The meshes of a binary model, read here by the layout alone: name
    (descrambled, padding kept), vertices, faces (stored order), texture
    coordinates, texture faces, frames (7 floats each); and the frame count."""
    data = read_bytes(path)
    assert data[:4] == b"PMF1", path
    key = data[4]
    mesh_count, frame_count, _ = struct.unpack_from("<iii", data, 5)
    at = 17
    meshes = []
    for _ in range(mesh_count):
        mesh = PmfMesh()
        name = bytearray(data[at:at + 8])
        for i in range(8):
            key = (key + 37) & 255
            name[i] ^= key
        mesh.name = bytes(name)
        vertices, faces, texcoords = struct.unpack_from("<iii", data, at + 8)
        at += 20
        flat = struct.unpack_from("<%df" % (3 * vertices), data, at)
        mesh.vertices = [flat[i:i + 3] for i in range(0, len(flat), 3)]
        at += 12 * vertices
        flat = struct.unpack_from("<%dH" % (3 * faces), data, at)
        mesh.faces = [flat[i:i + 3] for i in range(0, len(flat), 3)]
        at += 6 * faces
        flat = struct.unpack_from("<%df" % (2 * texcoords), data, at)
        mesh.texcoords = [flat[i:i + 2] for i in range(0, len(flat), 2)]
        at += 8 * texcoords
        flat = struct.unpack_from("<%dH" % (3 * faces), data, at)
        mesh.texfaces = [flat[i:i + 3] for i in range(0, len(flat), 3)]
        at += 6 * faces
        flat = struct.unpack_from("<%df" % (7 * frame_count), data, at)
        mesh.frames = [flat[i:i + 7] for i in range(0, len(flat), 7)]
        at += 28 * frame_count
        meshes.append(mesh)
    return meshes, frame_count


def rotate(q, v):
    """v turned by the unit quaternion q = (x, y, z, w)."""
    x, y, z, w = q
    # t = 2 (q.xyz x v); v + w t + q.xyz x t
    tx, ty, tz = 2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0])
    return (v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz),
            v[2] + w * tz + (x * ty - y * tx))


def game_axes(x, y, z):
    """Blender's axes to the game's, as the export converts them by default."""
    return (x, z, -y)


def close(a, b, tolerance):
    return all(abs(u - v) <= tolerance * max(1.0, abs(u), abs(v)) for u, v in zip(a, b))


def run_suite():
    """Runs the suite's test cases; Blender exits 1 when one fails."""
    program = unittest.main(module="__main__", argv=["blender"] + UNITTEST_ARGS, exit=False,
                            verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
