#!/usr/bin/env bash
# The Bazel rules (integrations/bazel) with a shared remote cache, end to end:
# nginx serves a WebDAV cache on a free loopback port; the example workspace
# is built in one checkout, then in a second checkout with an output root of
# its own, where every conversion must be a remote cache hit; the outputs
# must be byte for byte what `ostrel convert` writes when run directly; and a
# changed model must rerun only its own action.
#
#   test_bazel_remote_cache.sh OSTREL SOURCE_DIR
#
# Everything it starts (nginx, two Bazel servers) it stops again, and all it
# writes stays in one scratch folder, removed at the end. Nothing is skipped:
# a missing program or a server that does not come up fails the test with
# the reason.
set -euo pipefail

ostrel=$(realpath "$1")
source_dir=$(realpath "$2")
# start_webdav_cache, stop_webdav_cache
source "$source_dir/integrations/bazel/webdav_cache.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

bazel=$(command -v bazel) || fail "no bazel on PATH (scripts/install-deps.sh installs bazel-bootstrap)"
[ -x "$ostrel" ] || fail "no ostrel program at $ostrel"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bazel-remote-cache.XXXXXX")
roots=() workspaces=() # of every Bazel server started, side by side

cleanup() {
    local status=$?
    set +e
    # A server belongs to its output root and workspace: shut down from there.
    for i in "${!roots[@]}"; do
        (cd "${workspaces[i]}" && HOME="$scratch/home" "$bazel" --output_user_root="${roots[i]}" \
            --nohome_rc shutdown >/dev/null 2>&1)
    done
    stop_webdav_cache
    # Bazel leaves its output trees read-only.
    chmod -R u+w "$scratch" 2>/dev/null
    rm -rf "$scratch"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ---- the cache server

# The rules' own WebDAV cache (nginx), taking more connections than Bazel opens.
max_connections=32
WEBDAV_CACHE_CONNECTIONS=$max_connections
start_webdav_cache "$scratch/nginx" || fail "the cache server did not start (see above)"

# ---- building

# bazel_build CHECKOUT ROOT LOG: builds the example of a checkout with an
# output root of its own, against the cache; Bazel's output goes to LOG.
bazel_build() {
    local checkout=$1 root=$2 log=$3
    roots+=("$root")
    workspaces+=("$checkout/example")
    (cd "$checkout/example" &&
        HOME="$scratch/home" "$bazel" --output_user_root="$root" --nohome_rc \
            --max_idle_secs=300 build //:models \
            --repo_env=OSTREL="$ostrel" \
            --remote_cache="$WEBDAV_CACHE_URL" \
            --remote_max_connections=$max_connections \
            --spawn_strategy=processwrapper-sandbox \
            --color=no --curses=no --noshow_progress) >"$log" 2>&1 ||
        fail "bazel build in $checkout failed:
$(cat "$log")"
}

# The counts of Bazel's summary line ("INFO: 5 processes: 1 internal, 2
# remote cache hit, 2 processwrapper-sandbox."): COUNT KIND per line.
process_counts() {
    local line
    line=$(grep -E '^INFO: [0-9]+ process(es)?: ' "$1" | tail -n 1) ||
        fail "no process summary in $1:
$(cat "$1")"
    echo "${line#*: *: }" | tr -d '.' | tr ',' '\n' | sed 's/^ *//'
}
# How many processes of the kind (such as "remote cache hit") ran.
count_of() {
    process_counts "$1" | awk -v kind="$2" '{ n = $1; $1 = ""; sub(/^ /, ""); if ($0 == kind) s += n } END { print s + 0 }'
}
# How many processes ran other than internal ones and cache hits: executed actions.
executed() {
    process_counts "$1" | awk '{ n = $1; $1 = ""; sub(/^ /, ""); if ($0 != "internal" && $0 != "remote cache hit" && $0 != "disk cache hit") s += n } END { print s + 0 }'
}

# check_outputs CHECKOUT: every model of the checkout's example, converted by
# ostrel directly as the rule converts it, is byte for byte the rule's
# output; every texture is its source.
check_outputs() {
    local example=$1/example direct=$scratch/direct
    rm -rf "$direct"
    local count=0
    while IFS= read -r source; do
        local relative=${source#"$example"/} folder stem
        folder=$(dirname "$relative")
        stem=$(basename "$relative" .oxm)
        mkdir -p "$direct/$folder"
        SOURCE_DATE_EPOCH=0 "$ostrel" convert "$source" "$direct/$folder/$stem.pmf" >/dev/null ||
            fail "ostrel convert $source failed"
        cmp "$direct/$folder/$stem.pmf" "$example/bazel-bin/models/$folder/$stem.pmf" ||
            fail "models/$folder/$stem.pmf is not what ostrel convert writes"
        if [ -f "$example/$folder/$stem.jpg" ]; then
            cmp "$example/$folder/$stem.jpg" "$example/bazel-bin/models/$folder/$stem.jpg" ||
                fail "models/$folder/$stem.jpg is not the source's texture"
        fi
        count=$((count + 1))
    done < <(find "$example" -path "$example/bazel-*" -prune -o -name '*.oxm' -print | sort)
    [ "$count" -ge 4 ] || fail "the example has $count models, expected at least 4"
}

mkdir -p "$scratch/home"
cp -r "$source_dir/integrations/bazel" "$scratch/checkout1"
cp -r "$source_dir/integrations/bazel" "$scratch/checkout2"

# 1. A cold build: every conversion runs, and its results go to the cache.
bazel_build "$scratch/checkout1" "$scratch/root1" "$scratch/build1.log"
actions=$(executed "$scratch/build1.log")
[ "$actions" -ge 2 ] || fail "the first build ran $actions conversions, expected one per chunk:
$(cat "$scratch/build1.log")"
[ "$(count_of "$scratch/build1.log" "remote cache hit")" -eq 0 ] ||
    fail "the first build found results in a cache that was empty"
check_outputs "$scratch/checkout1"

# 2. Another checkout, another output root: nothing runs, everything comes
# from the cache, byte for byte what ostrel writes.
bazel_build "$scratch/checkout2" "$scratch/root2" "$scratch/build2.log"
hits=$(count_of "$scratch/build2.log" "remote cache hit")
[ "$hits" -eq "$actions" ] && [ "$(executed "$scratch/build2.log")" -eq 0 ] ||
    fail "the second checkout's build had $hits remote cache hits of $actions conversions:
$(cat "$scratch/build2.log")"
check_outputs "$scratch/checkout2"

# 3. One model changed (one vertex moved): only its action runs, and its
# result is a cache hit in the first checkout once it has the same change.
change_model() {
    sed -i '7s/.*/-3 0 -1/' "$1/example/vehicles/wheel.oxm"
}
change_model "$scratch/checkout2"
bazel_build "$scratch/checkout2" "$scratch/root2" "$scratch/build3.log"
[ "$(executed "$scratch/build3.log")" -eq 1 ] &&
    [ "$(count_of "$scratch/build3.log" "remote cache hit")" -eq 0 ] ||
    fail "changing one model did not rerun exactly its action:
$(cat "$scratch/build3.log")"
check_outputs "$scratch/checkout2"
change_model "$scratch/checkout1"
bazel_build "$scratch/checkout1" "$scratch/root1" "$scratch/build4.log"
[ "$(count_of "$scratch/build4.log" "remote cache hit")" -eq 1 ] &&
    [ "$(executed "$scratch/build4.log")" -eq 0 ] ||
    fail "the changed model's result was not a cache hit in the first checkout:
$(cat "$scratch/build4.log")"
check_outputs "$scratch/checkout1"

echo "ok: $actions conversions, $hits remote cache hits in a second checkout, one rerun after a change"
