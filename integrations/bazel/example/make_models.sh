#!/bin/sh
# Writes COUNT small text models into FOLDER/a and FOLDER/b (alternately) as
# modelNNNN.oxm: boxes of different sizes, two meshes each ("Base" and "Top",
# the top rising over four frames). The example's sources, or a large tree to
# measure the rules on; the same arguments give the same files.
#   make_models.sh COUNT FOLDER [SEED]
set -eu
count=$1 folder=$2 seed=${3:-0}
mkdir -p "$folder/a" "$folder/b"
awk -v count="$count" -v folder="$folder" -v seed="$seed" '
function box(name, w, h, d, y, rise,   f) {
    print name > out
    print "8\n12\n4" > out
    printf "%d 0 %d\n%d 0 %d\n%d %d %d\n%d %d %d\n", -w, -d, w, -d, w, h, -d, -w, h, -d > out
    printf "%d 0 %d\n%d 0 %d\n%d %d %d\n%d %d %d\n", -w, d, w, d, w, h, d, -w, h, d > out
    print "0 2 1\n0 3 2\n4 5 6\n4 6 7\n0 1 5\n0 5 4\n3 6 2\n3 7 6\n0 4 7\n0 7 3\n1 2 6\n1 6 5" > out
    print "0 0\n1 0\n1 1\n0 1" > out
    for (f = 0; f < 12; ++f) print (f % 2 ? "0 2 3" : "0 1 2") > out
    for (f = 0; f < 4; ++f) printf "0 %g 0\n0 0 0 1\n", y + f * rise > out
}
BEGIN {
    for (i = 0; i < count; ++i) {
        out = sprintf("%s/%s/model%04d.oxm", folder, i % 2 ? "b" : "a", i)
        w = 1 + (i * 7 + seed) % 23; h = 1 + (i * 11 + seed) % 17; d = 1 + (i * 13 + seed) % 19
        printf "2\n4\n" > out
        box("Base", w, h, d, 0, 0)
        box("Top", w, 1, d, h, 0.5)
        close(out)
    }
}'
