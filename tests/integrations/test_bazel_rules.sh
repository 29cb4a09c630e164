#!/usr/bin/env bash
# The Bazel rules (integrations/bazel) as a repository of their own:
# `bazel build //...` there reads ostrel.bzl and builds every package the
# rules' repository holds, without an installed ostrel and without the
# example, which is a workspace of its own (left out by .bazelignore).
#
#   test_bazel_rules.sh SOURCE_DIR
#
# Bazel runs in batch mode (no server left behind) on a copy of the rules,
# with its output root and home in one scratch folder, removed at the end.
set -euo pipefail

source_dir=$(realpath "$1")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

bazel=$(command -v bazel) || fail "no bazel on PATH (scripts/install-deps.sh installs bazel-bootstrap)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bazel-rules.XXXXXX")
cleanup() {
    local status=$?
    set +e
    # Bazel leaves its output trees read-only.
    chmod -R u+w "$scratch" 2>/dev/null
    rm -rf "$scratch"
    exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$scratch/home"
cp -r "$source_dir/integrations/bazel" "$scratch/rules"
log=$scratch/build.log
(cd "$scratch/rules" &&
    HOME="$scratch/home" "$bazel" --batch --output_user_root="$scratch/root" \
        --nohome_rc build //... --color=no --curses=no --noshow_progress) >"$log" 2>&1 ||
    fail "bazel build //... in the rules' repository failed:
$(cat "$log")"
echo "ok: bazel build //... in integrations/bazel"
