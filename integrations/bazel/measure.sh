#!/usr/bin/env bash
# Times the rules on a generated tree of COUNT models (make_models.sh) with a
# remote cache of its own (webdav_cache.sh): a cold build, a fully cached
# build after `bazel clean`, and a build after one model changed. Prints the
# wall time and Bazel's process summary of each; leaves nothing behind.
#   measure.sh OSTREL [COUNT [CHUNK_SIZE [JOBS]]]   (JOBS: Bazel's --jobs, default 2)
set -euo pipefail
ostrel=$(realpath "$1") count=${2:-1000} chunk=${3:-50} jobs=${4:-2}
here=$(dirname "$(realpath "$0")")
source "$here/webdav_cache.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-bazel-measure.XXXXXX")
ws=$scratch/workspace
bazel_() {
    (cd "$ws" && HOME="$scratch/home" bazel --output_user_root="$scratch/root" --nohome_rc \
        --max_idle_secs=300 "$@")
}
cleanup() {
    set +e
    [ -d "$scratch/root" ] && bazel_ shutdown >/dev/null 2>&1
    stop_webdav_cache
    chmod -R u+w "$scratch"
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$ws" "$scratch/home"
"$here/example/make_models.sh" "$count" "$ws"
cat >"$ws/WORKSPACE" <<WS
local_repository(name = "ostrel_rules", path = "$here")
load("@ostrel_rules//:ostrel.bzl", "ostrel_repository")
ostrel_repository(name = "ostrel", path = "$ostrel")
WS
cat >"$ws/BUILD" <<BUILD
load("@ostrel_rules//:ostrel.bzl", "ostrel_models")
ostrel_models(name = "models", srcs = glob(["a/*.oxm", "b/*.oxm"]), chunk_size = $chunk)
BUILD
start_webdav_cache "$scratch/cache"
bazel_ info release >/dev/null 2>&1 # the server up before the clock starts
timed() {
    local label=$1 start end
    shift
    start=$(date +%s.%N)
    bazel_ build //:models --jobs="$jobs" --remote_cache="$WEBDAV_CACHE_URL" --remote_max_connections=32 \
        --spawn_strategy=processwrapper-sandbox --color=no --curses=no --noshow_progress \
        >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
    end=$(date +%s.%N)
    printf '%-34s %6.2f s   %s\n' "$label" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
        "$(grep -E '^INFO: [0-9]+ process' "$scratch/log" | tail -n 1 | sed 's/^INFO: //')"
}
echo "$count models, $chunk per action, $jobs actions at a time, $(nproc) processors"
timed "cold build (empty cache)"
bazel_ clean >/dev/null 2>&1
timed "after bazel clean (all cached)"
sed -i '7s/.*/-30 0 -1/' "$ws/a/model0000.oxm"
timed "one model changed"
