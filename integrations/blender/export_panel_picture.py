# Draws the picture of the export panel in the README (docs/blender-export.png):
# Blender with the add-on of this folder imports a model, opens
# File > Export > Ostrel Model and saves its window as PNG, then quits.
# Blender draws its windows only with a display; a virtual one serves:
#
#   mkdir -p /tmp/art && cp samples/crate.oxm samples/crate.jpg /tmp/art/
#   xvfb-run -a -s "-screen 0 1600x1000x24" blender --factory-startup -noaudio \
#       --python integrations/blender/export_panel_picture.py -- \
#       /tmp/art/crate.oxm docs/blender-export.png
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import addon_utils  # noqa: E402
import bpy  # noqa: E402

MODEL, PICTURE = [os.path.abspath(a) for a in sys.argv[sys.argv.index("--") + 1:][:2]]
# Blender needs a moment to open a window and draw it.
SETTLE_SECONDS = 3.0

addon_utils.enable("io_scene_ostrel", default_set=True)
for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj)
bpy.ops.import_scene.ostrel(filepath=MODEL)


def open_export_panel():
    window = bpy.context.window_manager.windows[0]
    area = next(a for a in window.screen.areas if a.type == "VIEW_3D")
    with bpy.context.temp_override(window=window, area=area):
        bpy.ops.export_scene.ostrel("INVOKE_DEFAULT", filepath=MODEL[:-3] + "pmf")
    bpy.app.timers.register(save_picture, first_interval=SETTLE_SECONDS)


def save_picture():
    window = bpy.context.window_manager.windows[-1]  # the file browser's
    with bpy.context.temp_override(window=window, screen=window.screen,
                                   area=window.screen.areas[0]):
        bpy.ops.screen.screenshot(filepath=PICTURE)
    bpy.ops.wm.quit_blender()


bpy.app.timers.register(open_export_panel, first_interval=SETTLE_SECONDS)
