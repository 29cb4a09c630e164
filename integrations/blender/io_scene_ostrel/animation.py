# Where an object's animation curves are, across Blender versions: actions
# hold their F-curves themselves up to Blender 4.3, in a channel bag per slot
# from 4.4 on.

def object_fcurves(obj):
    """The F-curves that animate the object's own channels, or None: those
    of its action's slot (Blender 4.4 and later), else the action's own."""
    animation = obj.animation_data
    action = animation.action if animation else None
    if action is None:
        return None
    slot = getattr(animation, "action_slot", None)
    if slot is not None:
        try:
            from bpy_extras import anim_utils
            channels = anim_utils.action_get_channelbag_for_slot(action, slot)
            return channels.fcurves if channels is not None else None
        except (ImportError, AttributeError):
            pass
    return getattr(action, "fcurves", None)
