# Ostrel Model add-on: File > Export and File > Import of the game's models,
# binary (.pmf) and text (.oxm), and the operators behind them, for scripts:
#
#   bpy.ops.export_scene.ostrel(filepath="//ship.pmf")
#   bpy.ops.import_scene.ostrel(filepath="/art/ship.oxm")
#
# Pure Python (no compiled parts): the same folder or zip works in any
# Blender from 3.4 on, on any system. The formats live in model.py, the
# mapping from and to Blender's objects in export_model.py and
# import_model.py.

bl_info = {
    "name": "Ostrel Model (.pmf, .oxm)",
    "author": "The Ostrel developers",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "File > Import-Export",
    "description": "Export and import the game's binary (.pmf) and text (.oxm) models",
    "category": "Import-Export",
}

if "bpy" in locals():
    import importlib

    importlib.reload(model)  # noqa: F821
    importlib.reload(animation)  # noqa: F821
    importlib.reload(export_model)  # noqa: F821
    importlib.reload(import_model)  # noqa: F821

import bpy
from bpy.props import BoolProperty, EnumProperty, FloatProperty, IntProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper, axis_conversion, orientation_helper

from . import animation, export_model, import_model, model

# What the last export or import reported, as (level, message) pairs: a
# script that runs the operator reads its warnings here.
last_reports = []


def _report(operator, reports):
    last_reports[:] = reports
    for level, message in reports:
        operator.report({level}, message)
    if any(level == "ERROR" for level, _ in reports):
        return {"CANCELLED"}
    return {"FINISHED"}


@orientation_helper(axis_forward="-Z", axis_up="Y")
class ExportOstrel(bpy.types.Operator, ExportHelper):
    """Export the mesh objects as the game's model (.pmf binary, .oxm text)"""

    bl_idname = "export_scene.ostrel"
    bl_label = "Export Ostrel Model"
    bl_options = {"PRESET"}

    filename_ext = ".pmf"
    filter_glob: StringProperty(default="*.pmf;*.oxm", options={"HIDDEN"})

    use_selection: BoolProperty(
        name="Selected Objects", description="Export the selected mesh objects only",
        default=False)
    use_mesh_modifiers: BoolProperty(
        name="Apply Modifiers", description="Export the meshes with their modifiers applied",
        default=True)
    frame_sampling: EnumProperty(
        name="Frames",
        items=(("GAME", "20 per Second", "Poses at the game's 20 frames per second over the "
                "scene's range, so the animation keeps its timing (and a model imported By "
                "Time its frames)"),
               ("SCENE", "Every Scene Frame", "One pose per frame of the scene's range")),
        default="GAME")
    global_scale: FloatProperty(
        name="Scale", description="Multiply every position by this", min=0.0001, max=10000.0,
        soft_min=0.01, soft_max=1000.0, default=1.0)
    large_meshes: EnumProperty(
        name="Large Meshes",
        description="A mesh of more than 65 535 vertices or texture coordinates",
        items=(("REFUSE", "Refuse", "Report it and write nothing"),
               ("SPLIT", "Split", "Split it, faces in order, into meshes the game can hold")),
        default="REFUSE")
    name_key: IntProperty(
        name="Name Key", description="The key the binary model's names are scrambled with: 0 "
        "for a random one (as the game expects), 10 to 254 for that one (the same scene then "
        "gives the same bytes)", min=0, max=254, default=0)
    replace_texture: BoolProperty(
        name="Replace Texture", description="Replace a file of other bytes at the texture's "
        "name (NAME.jpg) beside the model; off, such a file stops the export", default=False)
    thumbnail_cache: BoolProperty(
        name="Desktop Thumbnail", description="Have ostrel (when on PATH) write the model's "
        "thumbnail, with its texture, into the desktop's shared cache of thumbnails",
        default=True)

    def check(self, context):
        # Keep a .oxm the user typed; anything else gets .pmf.
        if self.filepath.lower().endswith((".pmf", ".oxm")):
            return False
        return super().check(context)

    def execute(self, context):
        if self.name_key and self.name_key < model.NAME_KEY_MIN:
            self.report({"ERROR"}, "a name key runs from 10 to 254 (0: a random one)")
            return {"CANCELLED"}
        options = export_model.ExportOptions(
            axis_matrix=axis_conversion(to_forward=self.axis_forward,
                                        to_up=self.axis_up).to_3x3(),
            global_scale=self.global_scale, use_selection=self.use_selection,
            use_mesh_modifiers=self.use_mesh_modifiers, frame_sampling=self.frame_sampling,
            large_meshes=self.large_meshes, name_key=self.name_key,
            replace_texture=self.replace_texture, thumbnail_cache=self.thumbnail_cache)
        # A path relative to the .blend file ("//ship.pmf") is taken from its folder.
        path = bpy.path.abspath(self.filepath)
        return _report(self, export_model.export(context, path, options))

    def draw(self, context):
        layout = self.layout
        layout.use_property_split = True
        layout.use_property_decorate = False
        for name in ("use_selection", "use_mesh_modifiers", "frame_sampling", "global_scale",
                     "axis_forward", "axis_up", "large_meshes", "name_key", "replace_texture",
                     "thumbnail_cache"):
            layout.prop(self, name)


@orientation_helper(axis_forward="-Z", axis_up="Y")
class ImportOstrel(bpy.types.Operator, ImportHelper):
    """Import the game's model (.pmf binary, .oxm text) with its texture"""

    bl_idname = "import_scene.ostrel"
    bl_label = "Import Ostrel Model"
    bl_options = {"UNDO", "PRESET"}

    filename_ext = ".pmf"
    filter_glob: StringProperty(default="*.pmf;*.oxm", options={"HIDDEN"})

    frame_mapping: EnumProperty(
        name="Frames",
        items=(("TIME", "By Time", "Frame k of the model at k / 20 s, on the scene frame that "
                "time falls on"),
               ("FRAME", "One Scene Frame Each", "Frame k of the model at the k-th scene frame")),
        default="TIME")
    set_frame_range: BoolProperty(
        name="Set Frame Range", description="Make the scene's frame range span the model's "
        "frames", default=True)

    def execute(self, context):
        axes = axis_conversion(to_forward=self.axis_forward, to_up=self.axis_up).to_3x3()
        reports, _ = import_model.import_model(context, bpy.path.abspath(self.filepath),
                                               axis_matrix=axes,
                                               frame_mapping=self.frame_mapping,
                                               set_frame_range=self.set_frame_range)
        return _report(self, reports)

    def draw(self, context):
        layout = self.layout
        layout.use_property_split = True
        layout.use_property_decorate = False
        for name in ("frame_mapping", "set_frame_range", "axis_forward", "axis_up"):
            layout.prop(self, name)


def menu_export(self, context):
    self.layout.operator(ExportOstrel.bl_idname, text="Ostrel Model (.pmf, .oxm)")


def menu_import(self, context):
    self.layout.operator(ImportOstrel.bl_idname, text="Ostrel Model (.pmf, .oxm)")


classes = (ExportOstrel, ImportOstrel)


def register():
    for cls in classes:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_export.append(menu_export)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    bpy.types.TOPBAR_MT_file_export.remove(menu_export)
    for cls in reversed(classes):
        bpy.utils.unregister_class(cls)
