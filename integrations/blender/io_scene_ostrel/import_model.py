# The import: a binary or text model as Blender objects.
#
# One mesh object per mesh, named by the mesh name without its blank
# padding (Blender adds ".001" to a name the file already holds), in the
# active collection. A face's corners become a triangle in the order the text
# file lists them (counter-clockwise from the shown side: Blender's front),
# with its texture coordinates as the UV map "UVMap". The texture beside the
# file (NAME.jpg, any letter case) becomes one material shared by all meshes.
#
# Poses: frame 0's becomes the object's location and quaternion rotation;
# with more than one frame every pose is a keyframe with constant
# interpolation, frame k of the model at the scene frame that k / 20 s
# falls on (counted from the scene's first frame), or at the k-th scene
# frame (frame mapping 'FRAME'). The scene's frame range is set to span the
# model's frames, so that the export samples them again.

import math
import os
import re

import bpy
from mathutils import Matrix

from . import model as pm
from .animation import object_fcurves

TIME_TOLERANCE = 1e-9


def _scene_frames(scene, count, mapping, keyed=True):
    """The scene frame of each model frame (none unless keyed: a model
    without meshes has no keys), and the range's last frame."""
    start = scene.frame_start
    listed = range(count if keyed else 0)
    if mapping == "FRAME":
        return [start + k for k in listed], start + max(count - 1, 0)
    rate = scene.render.fps / scene.render.fps_base
    frames = [start + math.floor(k * rate / pm.GAME_FRAMES_PER_SECOND + TIME_TOLERANCE)
              for k in listed]
    last = start + math.ceil(max(count - 1, 0) * rate / pm.GAME_FRAMES_PER_SECOND
                             - TIME_TOLERANCE)
    return frames, last


class _Names:
    """The names Blender gives new data of one kind, found here: the name
    itself when it is free, else its stem (without a ".NNN" ending) with the
    lowest free ".NNN". Blender then finds nothing left to change: numbering
    a taken name itself walks over all its data of the kind, so a model of
    thousands of meshes sharing names would take minutes."""

    def __init__(self, collection):
        self.taken = set(collection.keys())
        self.next = {}  # a stem: the lowest number that may still be free

    def free(self, name):
        if name in self.taken:
            numbered = re.match(r"(.*)\.(\d+)\Z", name, re.S)
            stem = numbered.group(1) if numbered else name
            number = self.next.get(stem, 1)
            while "%s.%03d" % (stem, number) in self.taken:
                number += 1
            self.next[stem] = number + 1
            name = "%s.%03d" % (stem, number)
        self.taken.add(name)
        return name


def _new_in_name_order(names, make):
    """make(i, names[i]) for each name, in the order of the names' bytes
    (Blender keeps its data sorted by name, and adds at once what comes
    last); the results in the order of `names`."""
    made = [None] * len(names)
    for i in sorted(range(len(names)), key=lambda i: names[i].encode("utf-8")):
        made[i] = make(i, names[i])
    return made


def _material(name, texture_path):
    """A material whose base colour is the image (RuntimeError when Blender
    cannot read it)."""
    image = bpy.data.images.load(texture_path, check_existing=True)
    if image.size[0] == 0:  # loading it found no picture
        bpy.data.images.remove(image)
        raise RuntimeError("Blender cannot read it as an image")
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    tree = material.node_tree
    bsdf = next(n for n in tree.nodes if n.type == "BSDF_PRINCIPLED")
    node = tree.nodes.new("ShaderNodeTexImage")
    node.image = image
    node.location = (bsdf.location.x - 300, bsdf.location.y)
    tree.links.new(node.outputs["Color"], bsdf.inputs["Base Color"])
    return material


def _fill_mesh(data, mesh, axes):
    """Gives the empty mesh data the model's mesh in Blender's axes; how many
    faces were left out because a vertex stands at two of their corners (a
    mesh of Blender cannot hold such a face)."""
    v = mesh.vertices
    vertices = [axes(v[k], v[k + 1], v[k + 2]) for k in range(0, len(v), 3)]
    faces, tf = mesh.faces, mesh.texfaces
    # Corners in the text file's order: stored B, A, C.
    kept = [k for k in range(0, len(faces), 3)
            if len({faces[k], faces[k + 1], faces[k + 2]}) == 3]
    polygons = [(faces[k + 1], faces[k], faces[k + 2]) for k in kept]
    data.from_pydata(vertices, [], polygons)
    uv_layer = data.uv_layers.new(name="UVMap")
    t = mesh.texcoords
    uvs = []
    for k in kept:
        for corner in (tf[k + 1], tf[k], tf[k + 2]):
            uvs += (t[2 * corner], t[2 * corner + 1])
    if uvs:
        uv_layer.data.foreach_set("uv", uvs)
    data.update()
    return len(faces) // 3 - len(kept)


def _keyframes(obj, locations, rotations, frames):
    """The poses as keyframes of location and rotation, one per model frame,
    with constant interpolation. Keys are made with keyframe_insert, as the
    user makes them, whatever form actions take in the Blender version."""
    for k, frame in enumerate(frames):
        obj.location = [c[k] for c in locations]
        obj.rotation_quaternion = [c[k] for c in rotations]
        for channel in ("location", "rotation_quaternion"):
            obj.keyframe_insert(channel, frame=frame, group="Object Transforms")
    for curve in object_fcurves(obj) or ():
        for point in curve.keyframe_points:
            point.interpolation = "CONSTANT"
        curve.update()


def import_model(context, filepath, axis_matrix=None, frame_mapping="TIME",
                 set_frame_range=True):
    """Builds the objects of the model at filepath; the reports ((level,
    message) pairs) and the objects made."""
    reports = []
    try:
        model = pm.read_model(filepath)
    except pm.ModelFileError as error:
        return [("ERROR", "Can't import this model: %s" % error)], []
    except MemoryError:  # a file within the budget that this Blender cannot hold
        return [("ERROR", "Can't import this model: %s: out of memory" % filepath)], []
    # Game axes to Blender's: the export's matrix turned back.
    axes = pm.linear_map((axis_matrix if axis_matrix is not None else
                          Matrix(pm.DEFAULT_AXES)).transposed())
    scene = context.scene
    frames, last = _scene_frames(scene, model.frame_count, frame_mapping,
                                 keyed=bool(model.meshes))
    if len(set(frames)) < len(frames):
        reports.append(("WARNING", "%d model frames fall on the same scene frames at %g frames "
                        "per second; import with one scene frame per model frame to keep them "
                        "all" % (len(frames) - len(set(frames)),
                                 scene.render.fps / scene.render.fps_base)))
    if model.anims:
        reports.append(("WARNING", "the model's %d animation entries are not kept"
                        % len(model.anims)))

    texture = pm.find_texture(filepath)
    base = os.path.splitext(os.path.basename(filepath))[0]
    material = None
    if texture is None:
        reports.append(("INFO", "no texture: %s not found" % pm.texture_name(filepath)))
    else:
        try:
            material = _material(base, texture)
        except RuntimeError as error:  # an image Blender cannot read
            reports.append(("WARNING", "no texture: %s: %s" % (texture, error)))
            texture = None

    collection = context.collection
    names = [mesh.name.rstrip(b" ").decode("latin-1") or "mesh" for mesh in model.meshes]
    mesh_names, object_names = _Names(bpy.data.meshes), _Names(bpy.data.objects)
    datas = _new_in_name_order([mesh_names.free(n) for n in names],
                               lambda i, n: bpy.data.meshes.new(n))
    objects = _new_in_name_order([object_names.free(n) for n in names],
                                 lambda i, n: bpy.data.objects.new(n, datas[i]))
    made = []
    for mesh, name, data, obj in zip(model.meshes, names, datas, objects):
        left_out = _fill_mesh(data, mesh, axes)
        if left_out:
            reports.append(("WARNING", "'%s': %d faces with a vertex at two corners were left "
                            "out (a Blender mesh cannot hold them)" % (name, left_out)))
        if material is not None:
            data.materials.append(material)
        collection.objects.link(obj)
        obj.rotation_mode = "QUATERNION"
        p = mesh.frames
        locations, rotations = [[], [], []], [[], [], [], []]
        for k in range(0, len(p), pm.FRAME_FLOATS):
            location = axes(p[k], p[k + 1], p[k + 2])
            axis = axes(p[k + 3], p[k + 4], p[k + 5])
            for component, value in zip(locations, location):
                component.append(value)
            for component, value in zip(rotations, (p[k + 6],) + axis):
                component.append(value)
        if model.frame_count > 1:
            _keyframes(obj, locations, rotations, frames)
        if model.frame_count:
            obj.location = [c[0] for c in locations]
            obj.rotation_quaternion = [c[0] for c in rotations]
        made.append(obj)

    if set_frame_range and model.frame_count:
        scene.frame_end = last
        scene.frame_set(scene.frame_start)
    chosen = set(made)
    for obj in context.view_layer.objects:
        obj.select_set(obj in chosen)
    if made:
        context.view_layer.objects.active = made[0]
    reports.append(("INFO", "%s: %d meshes, %d frames%s" % (
        os.path.basename(filepath), len(model.meshes), model.frame_count,
        ", texture " + os.path.basename(texture) if texture else "")))
    return reports, made
