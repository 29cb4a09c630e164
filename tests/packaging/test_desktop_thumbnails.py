"""The thumbnails of models as the desktop's own thumbnail factory (gnome-desktop's, from
GObject introspection) finds and makes them.

  --part cache    `ostrel thumbnail --cache` writes the sample crate's entries; the factory's
                  lookup (URI and time of change checked, the URI as GLib spells it) finds
                  them, textured, and finds none once the model has changed.
  --part sandbox  the factory itself runs the installed thumbnailer entry in its sandbox
                  (bubblewrap, the model alone bound under another name, a private /tmp, no
                  network, a minimal /dev, its system call filter), with the build's programs
                  where the package installs them: the picture is not flat grey but a tint
                  a mesh, the texture being out of the sandbox's sight.

The sandbox part needs namespaces, which a chroot cannot make: it fails there, loudly, and
scripts/try-tests-in-clean-root.sh leaves it out by name.

    python3 test_desktop_thumbnails.py --part cache|sandbox --ostrel BUILD/bin/ostrel
        --source SOURCE_DIR --scratch DIR [--shots DIR]

--shots keeps a copy of each thumbnail the factory returned there (crate-cached.png,
crate-sandboxed.png). Exit 0 when every check passed.
"""
import argparse
import colorsys
import os
import shutil
import subprocess
import sys

MIME_TEXT_MODEL = "application/x-ostrel-text-model"

args = argparse.ArgumentParser()
args.add_argument("--part", required=True,
                  choices=["cache", "sandbox", "sandbox-factory"])
args.add_argument("--ostrel", required=True)
args.add_argument("--source", required=True)
args.add_argument("--scratch", required=True)
args.add_argument("--shots")
options = args.parse_args()

failures = []
if options.part != "sandbox-factory":
    shutil.rmtree(options.scratch, ignore_errors=True)
    os.makedirs(options.scratch)


def check(condition, message):
    print(("ok      " if condition else "FAILED  ") + message)
    if not condition:
        failures.append(message)
    return condition


def finish():
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


# The factory reads the cache's place once, from the environment, as GLib starts: it is set
# before GLib is loaded. Settings come from memory, never from the user's.
if options.part != "sandbox":
    os.environ["XDG_CACHE_HOME"] = os.path.join(options.scratch, "cache")
    os.environ["GSETTINGS_BACKEND"] = "memory"
    import gi
    gi.require_version("GnomeDesktop", "3.0")
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, Gio, GnomeDesktop  # noqa: E402

    SIZES = {GnomeDesktop.DesktopThumbnailSize.NORMAL: 128,
             GnomeDesktop.DesktopThumbnailSize.LARGE: 256}


def copy_sample(folder, texture=True):
    os.makedirs(folder, exist_ok=True)
    names = ["crate.oxm"] + (["crate.jpg"] if texture else [])
    for name in names:
        shutil.copyfile(os.path.join(options.source, "samples", name),
                        os.path.join(folder, name))
    return os.path.join(folder, "crate.oxm")


def opaque_pixels(pixbuf):
    """The (r, g, b) of the fully opaque pixels."""
    data = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    out = []
    for y in range(pixbuf.get_height()):
        for x in range(pixbuf.get_width()):
            at = y * stride + x * channels
            if channels == 4 and data[at + 3] != 255:
                continue
            out.append((data[at], data[at + 1], data[at + 2]))
    return out


def tints(pixels):
    """How many hues (in steps of 10 degrees) hold at least 1 % of the clearly coloured
    pixels."""
    buckets = {}
    for r, g, b in pixels:
        h, s, v = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
        if s > 0.15 and v > 0.1:
            buckets[int(h * 36) % 36] = buckets.get(int(h * 36) % 36, 0) + 1
    return sum(1 for n in buckets.values() if n >= len(pixels) / 100)


def keep_shot(path, name):
    if options.shots:
        os.makedirs(options.shots, exist_ok=True)
        shutil.copyfile(path, os.path.join(options.shots, name))


def part_cache():
    # Characters GLib's URIs escape and ones they keep.
    model = copy_sample(os.path.join(options.scratch, "caf\u00e9 & [x];y 100%"))
    run = subprocess.run([options.ostrel, "thumbnail", "--cache", model],
                         capture_output=True, text=True)
    check(run.returncode == 0, "thumbnail --cache exits 0 (%s)" % run.stderr.strip())
    uri = Gio.File.new_for_path(model).get_uri()
    mtime = int(os.stat(model).st_mtime)
    for size, side in SIZES.items():
        factory = GnomeDesktop.DesktopThumbnailFactory.new(size)
        found = factory.lookup(uri, mtime)
        if not check(found is not None, "the factory finds the %d-pixel entry of %s" % (side, uri)):
            continue
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(found)
        check(pixbuf.get_width() == side and pixbuf.get_height() == side,
              "the entry is %dx%d" % (side, side))
        check(pixbuf.get_option("tEXt::Thumb::Mimetype") == MIME_TEXT_MODEL,
              "its type is the text model's")
        colours = len(set(opaque_pixels(pixbuf)))
        check(colours > side, "the entry is textured (%d colours)" % colours)
        if side == 256:
            keep_shot(found, "crate-cached.png")
    # The model changes: the entry no longer stands for it.
    with open(model, "a") as out:
        out.write("\n")
    os.utime(model, (mtime + 10, mtime + 10))
    for size, side in SIZES.items():
        factory = GnomeDesktop.DesktopThumbnailFactory.new(size)
        check(factory.lookup(uri, mtime + 10) is None,
              "the changed model's %d-pixel entry is not found" % side)


def bwrap_runs():
    try:
        return subprocess.run(["bwrap", "--unshare-all", "--ro-bind", "/", "/", "true"],
                              capture_output=True).returncode == 0
    except FileNotFoundError:
        return False


def part_sandbox():
    if not check(bwrap_runs(), "bubblewrap runs (bwrap --unshare-all --ro-bind / / true); it "
                 "cannot in a chroot, where this test is left out"):
        finish()
    # The package's layout: ostrel in a bin folder of the system's /usr, ostrel-full in
    # libexec/ostrel beside it, the build's own programs bound there (in /usr/local, which
    # the factory's sandbox binds with /usr), in a mount namespace of their own, the rest of
    # the system as it is. The factory runs in there; its thumbnailer entry is the package's.
    bin_dir = os.path.dirname(os.path.abspath(options.ostrel))
    libexec = os.path.join(os.path.dirname(bin_dir), "libexec")
    share = os.path.join(options.scratch, "share")
    os.makedirs(os.path.join(share, "thumbnailers"), exist_ok=True)
    shutil.copyfile(os.path.join(options.source, "packaging", "ostrel.thumbnailer"),
                    os.path.join(share, "thumbnailers", "ostrel.thumbnailer"))
    environment = dict(os.environ)
    environment.update({
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "XDG_DATA_DIRS": share + ":/usr/share",
        # The factory's sandbox filters ptrace out, which the leak checker of a sanitized
        # build stops the process with at its exit.
        "ASAN_OPTIONS": "detect_leaks=0",
    })
    run = subprocess.run(
        ["bwrap", "--dev-bind", "/", "/", "--tmpfs", "/usr/local",
         "--ro-bind", bin_dir, "/usr/local/bin", "--ro-bind", libexec, "/usr/local/libexec",
         sys.executable, os.path.abspath(__file__), "--part", "sandbox-factory",
         "--ostrel", "/usr/local/bin/ostrel", "--source", options.source,
         "--scratch", options.scratch] + (["--shots", options.shots] if options.shots else []),
        env=environment)
    check(run.returncode == 0, "the factory's checks in the package's layout pass")


def part_sandbox_factory():
    # The texture lies beside the model, as in a user's folder: the sandbox sees the model
    # alone.
    model = copy_sample(os.path.join(options.scratch, "models"))
    uri = Gio.File.new_for_path(model).get_uri()
    mtime = int(os.stat(model).st_mtime)
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.LARGE)
    check(factory.can_thumbnail(uri, MIME_TEXT_MODEL, mtime),
          "the factory has a thumbnailer for text models")
    pixbuf = factory.generate_thumbnail(uri, MIME_TEXT_MODEL, None)
    if not check(pixbuf is not None, "the factory's sandboxed thumbnailer makes a picture"):
        finish()
    factory.save_thumbnail(pixbuf, uri, mtime, None)
    found = factory.lookup(uri, mtime)
    check(found is not None, "the factory finds what it saved")
    if found:
        keep_shot(found, "crate-sandboxed.png")
    pixels = opaque_pixels(pixbuf)
    check(len(pixels) > 256 * 256 / 5, "the crate covers the picture (%d pixels)" % len(pixels))
    count = tints(pixels)
    check(count >= 3, "the meshes are told apart by tint (%d hues), not one flat grey" % count)
    shades = len(set(sum(p) for p in pixels))
    check(shades > 20, "the tints are shaded by the light (%d shades)" % shades)


if options.part == "cache":
    part_cache()
elif options.part == "sandbox":
    part_sandbox()
else:
    part_sandbox_factory()
finish()
