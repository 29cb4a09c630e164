"""Bazel rules that convert text models (.oxm) into the game's binary models (.pmf).

ostrel_repository(name, path)
    A repository rule: makes the installed `ostrel` program a label,
    @NAME//:ostrel. The program file becomes an input of every conversion, so
    a new version of it (other bytes) is a new cache key. `path` names the
    program; when it is empty, the environment variable OSTREL (set with
    --repo_env=OSTREL=...) does, else `ostrel` is looked up on PATH.

ostrel_models(name, srcs, textures, out_dir, strip_prefix, chunk_size, key,
              jobs, ostrel)
    Converts the text models of srcs into binary models, keeping their folder
    layout below out_dir: a source at FOLDER/NAME.oxm (relative to the
    package, after strip_prefix) becomes out_dir/FOLDER/NAME.pmf. A texture of
    `textures` whose name is a source's base name with .jpg (letter case
    ignored, as the tool looks it up) is copied beside its model as
    out_dir/FOLDER/NAME.jpg, the name the game looks for. Both are declared
    outputs, in the target's DefaultInfo.

    The sources are converted chunk_size at a time: one action per chunk (in
    the order of srcs), which runs one `ostrel convert ... --out-dir` per
    folder of the chunk. chunk_size = 0 puts every source in one action.
    Small models cost less to convert than a process costs to start, so the
    chunks pay for themselves; a changed model reruns its chunk only.

    Every action is a pure function of its inputs (the sources, the textures,
    the program, the command line): key = 0 (the default) sets
    SOURCE_DATE_EPOCH=0 so that each model's name key follows from its
    content; key = N (10 to 254) passes --key N. The environment is fixed
    (PATH=/bin:/usr/bin), so actions are cache hits across machines and
    checkouts with a shared cache (--disk_cache, --remote_cache).

    ostrel: the program, a label (default @ostrel//:ostrel, from
    ostrel_repository); any executable target or file will do, such as a
    cc_binary of the tool built in the same workspace.
"""

def _quote(text):
    return "'" + text.replace("'", "'\\''") + "'"

def _dirname(path):
    slash = path.rfind("/")
    return path[:slash] if slash >= 0 else ""

def _basename(path):
    return path[path.rfind("/") + 1:]

def _stem(name):
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name

def _relative_path(ctx, file):
    """The path of a source below the package and strip_prefix."""
    path = file.short_path
    package = ctx.label.package
    if package and path.startswith(package + "/"):
        path = path[len(package) + 1:]
    prefix = ctx.attr.strip_prefix.strip("/")
    if prefix:
        if not path.startswith(prefix + "/"):
            fail("%s is not below strip_prefix '%s'" % (file.short_path, prefix))
        path = path[len(prefix) + 1:]
    return path

def _ostrel_models_impl(ctx):
    if ctx.attr.key != 0 and (ctx.attr.key < 10 or ctx.attr.key > 254):
        fail("key must be 0 (a key from each model's content) or 10 to 254, not %d" % ctx.attr.key)
    if ctx.attr.chunk_size < 0:
        fail("chunk_size must be 0 (one action) or more")
    out_dir = ctx.attr.out_dir.strip("/") or ctx.label.name

    # The textures by folder and lower-cased stem, as the tool finds them.
    textures = {}
    for texture in ctx.files.textures:
        relative = _relative_path(ctx, texture)
        if not relative.lower().endswith(".jpg"):
            fail("texture %s: the tool takes NAME.jpg (any letter case) as a model's texture" % texture.short_path)
        folder = _dirname(relative)
        textures[(folder, _stem(_basename(relative)).lower())] = texture

    # Each source with its outputs.
    models = []
    outputs_seen = {}
    used_textures = {}
    for source in ctx.files.srcs:
        relative = _relative_path(ctx, source)
        folder = _dirname(relative)
        stem = _stem(_basename(relative))
        prefix = out_dir + "/" + (folder + "/" if folder else "")
        model_name = prefix + stem + ".pmf"
        if model_name in outputs_seen:
            fail("%s and %s would both be converted into %s" %
                 (outputs_seen[model_name], source.short_path, model_name))
        outputs_seen[model_name] = source.short_path
        model = ctx.actions.declare_file(model_name)
        texture = textures.get((folder, stem.lower()))
        texture_out = None
        if texture:
            used_textures[texture.path] = True
            texture_out = ctx.actions.declare_file(prefix + stem + ".jpg")
        models.append(struct(
            source = source,
            folder = folder,
            model = model,
            texture = texture,
            texture_out = texture_out,
        ))
    for texture in ctx.files.textures:
        if texture.path not in used_textures:
            fail("texture %s belongs to none of srcs (NAME.jpg beside NAME.oxm)" % texture.short_path)

    size = ctx.attr.chunk_size if ctx.attr.chunk_size > 0 else max(len(models), 1)
    tool = ctx.executable.ostrel
    env = {"PATH": "/bin:/usr/bin"}
    key_option = ""
    if ctx.attr.key:
        key_option = " --key %d" % ctx.attr.key
    else:
        env["SOURCE_DATE_EPOCH"] = "0"

    all_outputs = []
    for start in range(0, len(models), size):
        chunk = models[start:start + size]

        # One conversion per folder of the chunk, each into its own out-dir:
        # convert puts all the files of one call into its --out-dir by their
        # base names. (A convert that keeps a tree's layout itself can take
        # the whole chunk in one call.)
        folders = {}
        for m in chunk:
            folders.setdefault(m.folder, []).append(m)
        lines = ["set -eu"]
        inputs = []
        outputs = []
        for folder, members in folders.items():
            target_dir = members[0].model.dirname
            lines.append("mkdir -p %s" % _quote(target_dir))
            lines.append("%s convert%s -j %d %s --out-dir %s >/dev/null" % (
                _quote(tool.path),
                key_option,
                ctx.attr.jobs,
                " ".join([_quote(m.source.path) for m in members]),
                _quote(target_dir),
            ))
            for m in members:
                inputs.append(m.source)
                outputs.append(m.model)
                if m.texture:
                    inputs.append(m.texture)
                    outputs.append(m.texture_out)
                    lines.append("cp %s %s" % (_quote(m.texture.path), _quote(m.texture_out.path)))
        ctx.actions.run_shell(
            command = "\n".join(lines),
            inputs = inputs,
            tools = [tool],
            outputs = outputs,
            env = env,
            mnemonic = "OstrelConvert",
            progress_message = "Converting %d model%s of %s (%s)" % (
                len(chunk),
                "" if len(chunk) == 1 else "s",
                ctx.label,
                chunk[0].source.short_path,
            ),
        )
        all_outputs.extend(outputs)
    return [DefaultInfo(files = depset(all_outputs))]

ostrel_models = rule(
    implementation = _ostrel_models_impl,
    attrs = {
        "srcs": attr.label_list(allow_files = [".oxm"], mandatory = True),
        "textures": attr.label_list(allow_files = True, doc = "NAME.jpg (any letter case) beside NAME.oxm."),
        "out_dir": attr.string(doc = "The folder below the package that takes the outputs (default: the target's name)."),
        "strip_prefix": attr.string(doc = "A folder prefix of the sources' paths (below the package) left out of the outputs' paths."),
        "chunk_size": attr.int(default = 50, doc = "Sources per action; 0: all in one."),
        "key": attr.int(default = 0, doc = "0: SOURCE_DATE_EPOCH=0, each model's key from its content; else --key KEY."),
        "jobs": attr.int(default = 1, doc = "Files each action converts at a time (ostrel convert -j)."),
        "ostrel": attr.label(
            default = "@ostrel//:ostrel",
            executable = True,
            cfg = "exec",
            allow_files = True,
        ),
    },
)

def _ostrel_repository_impl(repository_ctx):
    path = repository_ctx.attr.path or repository_ctx.os.environ.get("OSTREL", "")
    if path:
        program = repository_ctx.path(path)
        if not program.exists:
            fail("ostrel_repository: %s does not exist" % path)
    else:
        program = repository_ctx.which("ostrel")
        if program == None:
            fail("ostrel_repository: no ostrel on PATH; install it, or name it with path or --repo_env=OSTREL=...")
    repository_ctx.symlink(program, "ostrel")
    repository_ctx.file("BUILD", "exports_files([\"ostrel\"], visibility = [\"//visibility:public\"])\n")

ostrel_repository = repository_rule(
    implementation = _ostrel_repository_impl,
    attrs = {"path": attr.string(doc = "The ostrel program; empty: $OSTREL, else ostrel on PATH.")},
    environ = ["OSTREL", "PATH"],
    local = True,
)
