// ThumbnailRefresh: after the editor saved a model, its entries in the desktop's shared
// cache of thumbnails (ThumbnailCache.h), so that a file manager shows the model with its
// texture: the file manager's own thumbnailer runs in a sandbox that sees the model alone.
//
// The entries are drawn and written by the tool (`TOOL thumbnail --cache MODEL`) in a
// child process that the editor starts and does not wait for. Drawing needs a GL context
// and the scene's globals (the camera, the view switches, Model), which the window's view
// holds: the child draws off-screen without touching them, a large model's drawing (a
// second or more) never holds up the window, and a child that fails (no GL, a full disk)
// costs the cache an entry, which the file manager then makes itself, without texture.
// The child's output goes where the editor's does.
#pragma once

#include <QString>

// Starts tool to write model's thumbnails into the cache; nothing when tool is empty. False
// when the child could not be started.
bool StartThumbnailRefresh(const QString& tool, const QString& model);
