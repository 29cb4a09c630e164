# The export: Blender's mesh objects as the game's model.
#
# Each exported mesh object is one mesh (or, with split chosen, several of at
# most 65 535 vertices and texture coordinates each): its evaluated mesh
# (modifiers applied when asked), triangulated, vertices in the object's own
# space with the object's world scale and the scale option multiplied in and
# the axes converted; one texture coordinate per distinct UV of the active
# UV map, numbered in order of first use, the UVs a vertex has at its
# corners counted as one when they are closer than the game tells apart
# (TEXCOORD_TOLERANCE). Blender's front faces run counter-clockwise, as the
# text model lists them; they are stored with their first two corners
# swapped, as the editor's import stores them.
#
# Poses: at the game's 20 frames a second over the scene's range (the
# default: the import puts a model's frames at those times, so the two give
# the model's frames back at any scene rate), or at every scene frame; at
# each, the object's world location and rotation, axes converted, the
# location scaled. An object without parent, constraints, delta transforms
# or rigid body is read from its own channels (so a rotation keyed as a
# quaternion comes back with the same bits); any other from its world
# matrix.
# The scale of the first sampled frame is the one kept; a scale that changes
# over the frames is a warning.
#
# The game's limits are checked before anything is written: the result is
# either the files, or errors and nothing written. A file of other bytes at
# the texture's name beside the model is not replaced unless asked. Reports
# are (level, message) pairs, level 'ERROR', 'WARNING' or 'INFO'.

import math
import os
import shutil
import stat
import subprocess
from array import array

import bpy
from mathutils import Matrix, Quaternion, Vector

from . import model as pm
from .animation import object_fcurves

RATE_TOLERANCE = 1e-9
# A rotation whose length is further than this from 1 is normalised; others
# keep their bits (the tool's validate takes them as unit quaternions).
UNIT_TOLERANCE = 1e-3
# Relative change of a scale component that counts as animated scale.
SCALE_TOLERANCE = 1e-6
# Texture coordinates are stored as 32-bit floats, and the texture spans 0 to
# 1: there a coordinate's last bit is worth 2^-24 to 2^-23. Two UVs of one
# vertex whose components differ by at most 2^-23 (scaled up beyond 1, where
# the float's steps grow) are drawn alike; Blender's own operators give a
# vertex such UVs (a grid's corners differ in their last bit).
TEXCOORD_TOLERANCE = 2.0**-23


class ExportOptions:
    def __init__(self, axis_matrix=None, global_scale=1.0, use_selection=False,
                 use_mesh_modifiers=True, frame_sampling="GAME", large_meshes="REFUSE",
                 name_key=0, replace_texture=False, thumbnail_cache=True):
        # Blender's axes to the game's (a rotation: entries 0 and +-1 for the
        # standard choices, so that no value is rounded on the way).
        self.axis_matrix = axis_matrix if axis_matrix is not None else Matrix(pm.DEFAULT_AXES)
        self.global_scale = global_scale
        self.use_selection = use_selection
        self.use_mesh_modifiers = use_mesh_modifiers
        self.frame_sampling = frame_sampling  # 'GAME': 20 a second; 'SCENE': every frame
        self.large_meshes = large_meshes  # 'REFUSE' or 'SPLIT'
        self.name_key = name_key  # 0: a random key; else 10 to 254
        # Whether a file of other bytes at NAME.jpg beside the model is replaced.
        self.replace_texture = replace_texture
        # The desktop's thumbnail of the written model, when ostrel is on PATH: see
        # start_thumbnail_cache.
        self.thumbnail_cache = thumbnail_cache


def sample_frames(scene, sampling):
    """The (frame, subframe) pairs the export samples, in order: every frame
    of the scene's range, or the times k / 20 s from its start to its end."""
    start, end = scene.frame_start, scene.frame_end
    if sampling != "GAME":
        return [(f, 0.0) for f in range(start, end + 1)]
    rate = scene.render.fps / scene.render.fps_base
    count = int(math.floor((end - start) * pm.GAME_FRAMES_PER_SECOND / rate + RATE_TOLERANCE)) + 1
    samples = []
    for k in range(count):
        position = k * rate / pm.GAME_FRAMES_PER_SECOND
        whole = math.floor(position + RATE_TOLERANCE)
        sub = max(0.0, position - whole)
        samples.append((start + whole, sub if sub > RATE_TOLERANCE else 0.0))
    return samples


def exported_objects(context, use_selection):
    """The mesh objects to export, in the view layer's order."""
    return [o for o in context.view_layer.objects
            if o.type == "MESH" and (not use_selection or o.select_get())]


def _has_delta(obj):
    return (tuple(obj.delta_location) != (0, 0, 0) or tuple(obj.delta_scale) != (1, 1, 1)
            or tuple(obj.delta_rotation_quaternion) != (1, 0, 0, 0)
            or tuple(obj.delta_rotation_euler) != (0, 0, 0))


def _own_rotation(obj):
    if obj.rotation_mode == "QUATERNION":
        return Quaternion(obj.rotation_quaternion)
    if obj.rotation_mode == "AXIS_ANGLE":
        angle, x, y, z = obj.rotation_axis_angle
        return Quaternion(Vector((x, y, z)), angle)
    return obj.rotation_euler.to_quaternion()


def _with_curve_zeros(obj, path, values, time):
    """values, with each zero taking the sign the object's action gives it
    at time: Blender's animation leaves a channel as it was when the new
    value equals the old one, and -0 equals 0, so a keyed -0 after a 0 would
    otherwise come back as 0."""
    if all(v != 0 for v in values):
        return values
    curves = object_fcurves(obj)
    if curves is None:
        return values
    values = list(values)
    for index, value in enumerate(values):
        if value == 0:
            curve = curves.find(path, index=index)
            if curve is not None and not curve.mute and curve.evaluate(time) == 0:
                values[index] = curve.evaluate(time)
    return values


def world_transform(original, evaluated, time):
    """(location, rotation quaternion, scale) of the object in the world at
    the scene time (frames)."""
    own = (original.parent is None and not original.constraints and not _has_delta(original)
           and original.rigid_body is None)
    if own:
        location = Vector(_with_curve_zeros(original, "location", evaluated.location, time))
        rotation = _own_rotation(evaluated)
        if original.rotation_mode == "QUATERNION":
            rotation = Quaternion(_with_curve_zeros(original, "rotation_quaternion",
                                                    rotation, time))
        return location, rotation, Vector(evaluated.scale)
    location, rotation, scale = evaluated.matrix_world.decompose()
    return location, rotation, scale


def _game_pose(location, rotation, options):
    """Seven floats: the game's position and unit rotation quaternion."""
    axes = pm.linear_map(options.axis_matrix)
    position = [v * options.global_scale for v in axes(*location)]
    q = list(axes(rotation.x, rotation.y, rotation.z)) + [rotation.w]
    length = math.sqrt(sum(v * v for v in q))
    if abs(length - 1.0) > UNIT_TOLERANCE and length > 0:
        q = [v / length for v in q]
    elif length == 0:
        q = [0.0, 0.0, 0.0, 1.0]
    return position + q


class _Problems:
    def __init__(self):
        self.reports = []

    def error(self, message):
        self.reports.append(("ERROR", message))

    def warning(self, message):
        self.reports.append(("WARNING", message))

    def info(self, message):
        self.reports.append(("INFO", message))

    @property
    def failed(self):
        return any(level == "ERROR" for level, _ in self.reports)


def _finite(values):
    return all(math.isfinite(v) for v in values)


def _same_texcoord(u0, v0, u1, v1):
    """Whether two texture coordinates are drawn alike (TEXCOORD_TOLERANCE)."""
    return (abs(u0 - u1) <= TEXCOORD_TOLERANCE * max(1.0, abs(u0), abs(u1))
            and abs(v0 - v1) <= TEXCOORD_TOLERANCE * max(1.0, abs(v0), abs(v1)))


def _float32_all(values):
    """The values as 32-bit floats, or None when one does not fit."""
    out = array("f", (pm.to_float32(v) for v in values))
    return out if _finite(out) else None


class _ObjectMesh:
    """An object's triangles with the corners in the text file's order."""

    def __init__(self, vertices, corner_vertices, uv_table, corner_uvs):
        self.vertices = vertices            # array('f'), flat
        self.corner_vertices = corner_vertices  # 3 per face, counter-clockwise
        self.uv_table = uv_table            # array('f'), flat, distinct
        self.corner_uvs = corner_uvs        # 3 per face, into uv_table


def _read_object_mesh(obj, depsgraph, options, scale, problems):
    """The object's mesh in the game's axes, or None after an error."""
    source = obj.evaluated_get(depsgraph) if options.use_mesh_modifiers else obj
    mesh = source.to_mesh()
    try:
        if mesh.uv_layers.active is None:
            problems.error("'%s' has no UV map: the game's meshes need texture coordinates "
                           "(add one with UV ▸ Unwrap)" % obj.name)
            return None
        mesh.calc_loop_triangles()
        count = len(mesh.vertices)
        raw = array("f", bytes(12 * count))
        mesh.vertices.foreach_get("co", raw)
        loops = len(mesh.loops)
        uvs = array("f", bytes(8 * loops))
        mesh.uv_layers.active.data.foreach_get("uv", uvs)
        triangles = len(mesh.loop_triangles)
        tri_loops = array("i", bytes(12 * triangles))
        mesh.loop_triangles.foreach_get("loops", tri_loops)
        loop_vertices = array("i", bytes(4 * loops))
        mesh.loops.foreach_get("vertex_index", loop_vertices)
    finally:
        source.to_mesh_clear()

    to_game = pm.linear_map(options.axis_matrix @ Matrix.Diagonal(Vector(scale)).to_3x3()
                            * options.global_scale)
    vertices = _float32_all(value for k in range(0, len(raw), 3)
                            for value in to_game(raw[k], raw[k + 1], raw[k + 2]))
    if vertices is None:
        problems.error("'%s': a vertex that is not finite (or beyond a 32-bit float) cannot "
                       "be written" % obj.name)
        return None
    if not _finite(uvs):
        problems.error("'%s': a texture coordinate that is not finite cannot be written"
                       % obj.name)
        return None

    mirrored = scale[0] * scale[1] * scale[2] < 0
    order = (0, 2, 1) if mirrored else (0, 1, 2)
    uv_bytes = uvs.tobytes()
    uv_index = {}  # a UV's bytes: its coordinate
    vertex_uvs = {}  # a vertex: the coordinates its corners have so far
    uv_table = array("f")
    corner_vertices = array("i")
    corner_uvs = array("i")
    for t in range(0, len(tri_loops), 3):
        for k in order:
            loop = tri_loops[t + k]
            vertex = loop_vertices[loop]
            corner_vertices.append(vertex)
            key = uv_bytes[8 * loop:8 * loop + 8]
            index = uv_index.get(key)
            own = vertex_uvs.setdefault(vertex, [])
            if index is None:
                u, v = uvs[2 * loop], uvs[2 * loop + 1]
                index = next((i for i in own
                              if _same_texcoord(uv_table[2 * i], uv_table[2 * i + 1], u, v)),
                             None)
                if index is None:
                    index = len(uv_table) // 2
                    uv_table.append(u)
                    uv_table.append(v)
                uv_index[key] = index
            if index not in own:
                own.append(index)
            corner_uvs.append(index)
    return _ObjectMesh(vertices, corner_vertices, uv_table, corner_uvs)


def _game_mesh(name, vertices, corner_vertices, uv_table, corner_uvs):
    mesh = pm.Mesh(name)
    mesh.vertices = vertices
    mesh.texcoords = uv_table
    faces = array("H")
    texfaces = array("H")
    for k in range(0, len(corner_vertices), 3):
        faces.extend((corner_vertices[k + 1], corner_vertices[k], corner_vertices[k + 2]))
        texfaces.extend((corner_uvs[k + 1], corner_uvs[k], corner_uvs[k + 2]))
    mesh.faces = faces
    mesh.texfaces = texfaces
    return mesh


def _split(object_mesh):
    """The triangles in order, cut into parts of at most 65 535 vertices and
    texture coordinates each: (vertices, corner_vertices, uv_table,
    corner_uvs) per part, vertices and coordinates in order of first use.
    Vertices no triangle uses are left out."""
    parts = []
    limit = pm.MAX_MESH_VERTICES
    source = object_mesh
    k = 0
    faces = len(source.corner_vertices)
    while k < faces:
        vertex_map, uv_map = {}, {}
        vertices, uv_table = array("f"), array("f")
        corners_v, corners_t = array("i"), array("i")
        while k < faces:
            face_v = source.corner_vertices[k:k + 3]
            face_t = source.corner_uvs[k:k + 3]
            new_v = len(set(v for v in face_v if v not in vertex_map))
            new_t = len(set(t for t in face_t if t not in uv_map))
            if len(vertex_map) + new_v > limit or len(uv_map) + new_t > limit:
                break
            for v in face_v:
                if v not in vertex_map:
                    vertex_map[v] = len(vertex_map)
                    vertices.extend(source.vertices[3 * v:3 * v + 3])
                corners_v.append(vertex_map[v])
            for t in face_t:
                if t not in uv_map:
                    uv_map[t] = len(uv_map)
                    uv_table.extend(source.uv_table[2 * t:2 * t + 2])
                corners_t.append(uv_map[t])
            k += 3
        parts.append((vertices, corners_v, uv_table, corners_t))
    return parts


def _numbered_name(base, number, taken):
    """base with the number in place of its last characters, not yet taken."""
    while True:
        suffix = str(number).encode()
        candidate = base[:pm.MESH_NAME_LENGTH - len(suffix)] + suffix
        if pm.game_name(candidate) not in taken:
            return candidate, number
        number += 1


# ---- the texture


def _base_colour_image(material):
    if material is None or not material.use_nodes or material.node_tree is None:
        return None
    for node in material.node_tree.nodes:
        if node.type != "BSDF_PRINCIPLED":
            continue
        socket = node.inputs.get("Base Color")
        if socket is None or not socket.is_linked:
            continue
        linked = socket.links[0].from_node
        if linked.type == "TEX_IMAGE" and linked.image is not None:
            return linked.image
    return None


def _images_of(obj):
    images = []
    for slot in obj.material_slots:
        image = _base_colour_image(slot.material)
        if image is not None and image not in images:
            images.append(image)
    return images


def _image_file_bytes(image):
    if image.packed_file is not None:
        return bytes(image.packed_file.data)
    if image.source == "FILE" and image.filepath:
        path = bpy.path.abspath(image.filepath, library=image.library)
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None
    return None


def _reencoded_jpeg(image, folder):
    """The image re-encoded by Blender as a JPEG (quality 95, the colours as
    they are: a scene of the export's own with the standard view transform
    writes it; the image and the user's scenes are left as they are)."""
    import tempfile
    handle, temporary = tempfile.mkstemp(prefix=".ostrel-texture-", suffix=".jpg", dir=folder)
    os.close(handle)
    scene = bpy.data.scenes.new(".ostrel-texture")
    try:
        settings = scene.render.image_settings
        settings.file_format = "JPEG"
        settings.color_mode = "RGB"
        settings.quality = 95
        scene.view_settings.view_transform = "Standard"
        scene.view_settings.look = "None"
        scene.view_settings.exposure = 0.0
        scene.view_settings.gamma = 1.0
        image.save_render(temporary, scene=scene)
        with open(temporary, "rb") as f:
            return f.read()
    finally:
        bpy.data.scenes.remove(scene)
        if os.path.exists(temporary):
            os.remove(temporary)


def _texture(objects, model_path, problems):
    """The bytes of NAME.jpg for the model, or None."""
    chosen, chosen_by = None, None
    for obj in objects:
        for image in _images_of(obj):
            if chosen is None:
                chosen, chosen_by = image, obj
            elif image != chosen:
                problems.warning("'%s' uses the image '%s': the model has one texture, '%s' "
                                 "(of '%s')" % (obj.name, image.name, chosen.name,
                                                chosen_by.name))
    if chosen is None:
        return None
    data = _image_file_bytes(chosen)
    if data is not None and data[:3] == b"\xff\xd8\xff":
        return data
    try:
        data = _reencoded_jpeg(chosen, os.path.dirname(os.path.abspath(model_path)))
    except (RuntimeError, OSError) as error:
        problems.error("the image '%s' cannot be written as a JPEG: %s" % (chosen.name, error))
        return None
    problems.info("the image '%s' was re-encoded as a JPEG" % chosen.name)
    return data


def _side_file_state(path, data):
    """'ABSENT' when nothing is at path, 'SAME' when a regular file of
    exactly these bytes is, else 'DIFFERENT' (another file, a folder, a
    link, a file that cannot be read)."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return "ABSENT"
    except OSError:
        return "DIFFERENT"
    if not stat.S_ISREG(info.st_mode) or info.st_size != len(data):
        return "DIFFERENT"
    try:
        with open(path, "rb") as f:
            return "SAME" if f.read() == data else "DIFFERENT"
    except OSError:
        return "DIFFERENT"


# ---- the export


def build_model(context, options, problems, model_path):
    """The model of the scene's mesh objects, or None after errors."""
    scene = context.scene
    objects = exported_objects(context, options.use_selection)
    if not objects:
        problems.error("no mesh objects to export" +
                       (" among the selected objects" if options.use_selection else ""))
        return None, None

    names = {}
    game_names = {}
    for obj in objects:
        name = obj.name.encode("utf-8")
        problem = pm.name_problem(name)
        if problem:
            problems.error("object '%s': %s" % (obj.name, problem))
            continue
        known = pm.game_name(name)
        if known in game_names:
            problems.error("'%s' is known to the game as '%s', like object '%s': rename one "
                           "(the game keeps 8 characters, lower-cased)" % (
                               obj.name, known.rstrip(b" ").decode(), game_names[known].name))
            continue
        game_names[known] = obj
        names[obj] = name[:pm.MESH_NAME_LENGTH]
    if problems.failed:
        return None, None

    samples = sample_frames(scene, options.frame_sampling)
    saved_frame, saved_sub = scene.frame_current, scene.frame_subframe
    poses = {obj: array("f") for obj in objects}
    rest_scale = {}
    animated_scale = set()
    meshes = {}
    try:
        for number, (frame, sub) in enumerate(samples):
            scene.frame_set(frame, subframe=sub)
            depsgraph = context.evaluated_depsgraph_get()
            for obj in objects:
                evaluated = obj.evaluated_get(depsgraph)
                location, rotation, scale = world_transform(obj, evaluated, frame + sub)
                pose = _float32_all(_game_pose(location, rotation, options))
                if pose is None:
                    problems.error("'%s': its pose at frame %s is not finite or beyond a "
                                   "32-bit float" % (obj.name, frame + sub if sub else frame))
                    return None, None
                poses[obj].extend(pose)
                if number == 0:
                    rest_scale[obj] = scale
                    meshes[obj] = _read_object_mesh(obj, depsgraph, options, scale, problems)
                elif obj not in animated_scale:
                    rest = rest_scale[obj]
                    if any(abs(s - r) > SCALE_TOLERANCE * max(1.0, abs(r))
                           for s, r in zip(scale, rest)):
                        animated_scale.add(obj)
                        problems.warning("'%s': its scale changes over the frames (first at "
                                         "frame %d); the game keeps the scale of frame %d"
                                         % (obj.name, frame, samples[0][0]))
    finally:
        scene.frame_set(saved_frame, subframe=saved_sub)
    if problems.failed:
        return None, None

    model = pm.Model()
    model.frame_count = len(samples)
    taken = set(game_names)
    for obj in objects:
        source = meshes[obj]
        too_large = (len(source.vertices) // 3 > pm.MAX_MESH_VERTICES
                     or len(source.uv_table) // 2 > pm.MAX_MESH_VERTICES)
        if not too_large:
            mesh = _game_mesh(names[obj], source.vertices, source.corner_vertices,
                              source.uv_table, source.corner_uvs)
            mesh.frames = poses[obj]
            model.meshes.append(mesh)
            continue
        counts = "%d vertices and %d texture coordinates" % (
            len(source.vertices) // 3, len(source.uv_table) // 2)
        if options.large_meshes != "SPLIT":
            problems.error("'%s' has %s: a mesh of the game holds at most 65 535 of each "
                           "(choose Split Large Meshes, or divide it)" % (obj.name, counts))
            continue
        parts = _split(source)
        part_names = [names[obj]]
        number = 2
        for _ in parts[1:]:
            name, number = _numbered_name(names[obj], number, taken)
            taken.add(pm.game_name(name))
            part_names.append(name)
            number += 1
        for name, (vertices, corners_v, uv_table, corners_t) in zip(part_names, parts):
            mesh = _game_mesh(name, vertices, corners_v, uv_table, corners_t)
            mesh.frames = poses[obj]
            model.meshes.append(mesh)
        problems.warning("'%s' has %s: split into %d meshes, %s" % (
            obj.name, counts, len(parts), ", ".join("'%s'" % n.decode() for n in part_names)))
    if problems.failed:
        return None, None
    return model, objects


def start_thumbnail_cache(filepath):
    """Has `ostrel thumbnail --cache` write the model's thumbnails into the desktop's shared
    cache, as the editor does on a save: a file manager's own thumbnailer runs in a sandbox
    that never sees the texture beside the model. In the background, so that Blender does
    not wait for the drawing; nothing when ostrel is not on PATH. Whether it did is not
    reported: a missing thumbnail costs the file manager's picture its texture, not the
    export its files."""
    tool = shutil.which("ostrel")
    if tool is None:
        return None
    try:
        return subprocess.Popen([tool, "thumbnail", "--cache", "--", os.path.abspath(filepath)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        return None


def export(context, filepath, options):
    """Writes the model (and its texture beside it); the reports."""
    problems = _Problems()
    lower = filepath.lower()
    if not (lower.endswith(".pmf") or lower.endswith(".oxm")):
        problems.error("'%s': name the file .pmf (binary model) or .oxm (text model)" % filepath)
        return problems.reports
    model, objects = build_model(context, options, problems, filepath)
    if model is None:
        return problems.reports
    texture = _texture(objects, filepath, problems)
    if problems.failed:
        return problems.reports
    if pm.is_text_model_path(filepath):
        data = pm.encode_oxm(model)
    else:
        data = pm.encode_pmf(model, options.name_key or None)
    files = [(filepath, data)]
    if texture is not None:
        beside = os.path.join(os.path.dirname(os.path.abspath(filepath)),
                              pm.texture_name(filepath))
        state = _side_file_state(beside, texture)
        if state == "DIFFERENT" and not options.replace_texture:
            problems.error("%s is there and is not this model's texture: it is not replaced "
                           "(Replace Texture replaces it)" % beside)
            return problems.reports
        if state != "SAME":
            files.append((beside, texture))
    try:
        pm.write_files_atomically(files)
    except OSError as error:
        problems.error("%s: %s" % (error.filename or filepath, error.strerror or error))
        return problems.reports
    if options.thumbnail_cache:
        start_thumbnail_cache(filepath)
    problems.info("%s: %d meshes, %d frames, %d triangles%s" % (
        os.path.basename(filepath), len(model.meshes), model.frame_count,
        sum(m.face_count for m in model.meshes),
        ", texture " + pm.texture_name(filepath) if texture is not None else ""))
    return problems.reports
