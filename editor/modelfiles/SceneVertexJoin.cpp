/*
 * Removes repeated vertices from each mesh, comparing the exact bits of the position and the first
 * texture set's u and v, then rewrites every per-vertex array, face and bone weight to match.
 * JoinMesh makes one pass over the vertices with an open-addressing hash table: keep collects the
 * original index of each kept vertex, and remap maps each old index to its new one. Compact then
 * moves each array down through keep, and faces and weights are renumbered through remap.
 * JoinSceneVertices hands meshes out through a shared atomic counter to the calling thread and at
 * most one helper thread, and sums the dropped counts.
 */
#include "SceneVertexJoin.h"

#include <assimp/scene.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct VertexKey {
    // Three position words, then the u and v bits; zeroed first, so a mesh without texture
    // coordinates compares by position alone.
    uint32_t Bits[5];
};

VertexKey KeyOf(const aiMesh& mesh, unsigned v) {
    VertexKey key{};
    std::memcpy(key.Bits, &mesh.mVertices[v], 12);
    if (mesh.mTextureCoords[0]) {
        std::memcpy(key.Bits + 3, &mesh.mTextureCoords[0][v].x, 4);
        std::memcpy(key.Bits + 4, &mesh.mTextureCoords[0][v].y, 4);
    }
    return key;
}

uint64_t HashOf(const VertexKey& key) {
    // Each word is folded in by xor, multiply and shift-down, so the high bits (the tag) and the
    // low bits (the slot) both depend on every word.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t word : key.Bits) {
        h ^= word;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return h;
}

// Moves element keep[j] of array to place j, for j in order (keep[j] >= j,
// increasing: the move never overwrites what is still to move).
template <typename T> void Compact(T* array, const std::vector<uint32_t>& keep) {
    if (!array) return;
    for (size_t j = 0; j < keep.size(); ++j)
        if (keep[j] != j) array[j] = array[keep[j]];
}

// The vertices of mesh joined; the count dropped.
unsigned JoinMesh(aiMesh& mesh) {
    const unsigned count = mesh.mNumVertices;
    if (count < 2 || !mesh.mVertices) return 0;
    // A power of two at least twice the count: the mask picks a slot and probing always reaches an
    // empty one. For example, 100 vertices give 256 slots.
    size_t slots = 16;
    while (slots < size_t(count) * 2)
        slots *= 2;
    // The table: per slot, the upper half of the vertex's hash (a tag that
    // spares most comparisons of whole keys) and its index in keep + 1 (0:
    // empty); remap: old -> new.
    std::vector<uint64_t> table(slots, 0);
    std::vector<uint32_t> remap(count);
    std::vector<uint32_t> keep;
    keep.reserve(count);
    for (unsigned v = 0; v < count; ++v) {
        const VertexKey key = KeyOf(mesh, v);
        const uint64_t hash = HashOf(key);
        // Since the low half stores the index plus 1, a held value of 0 can only mean an empty
        // slot.
        const uint64_t tag = hash & 0xFFFFFFFF00000000ull;
        size_t slot = size_t(hash) & (slots - 1);
        while (true) {
            const uint64_t held = table[slot];
            if (held == 0) {
                table[slot] = tag | (uint64_t(keep.size()) + 1);
                remap[v] = uint32_t(keep.size());
                keep.push_back(v);
                break;
            }
            // A matching tag is only a candidate; the whole keys decide.
            if ((held & 0xFFFFFFFF00000000ull) == tag) {
                const uint32_t kept = uint32_t(held) - 1;
                const VertexKey other = KeyOf(mesh, keep[kept]);
                if (std::memcmp(&key, &other, sizeof key) == 0) {
                    remap[v] = kept;
                    break;
                }
            }
            // Linear probing wraps around to slot 0 at the end of the table.
            slot = (slot + 1) & (slots - 1);
        }
    }
    // No repeats were found, so the mesh is left exactly as it was.
    if (keep.size() == count) return 0;
    // Frees the table before the arrays are moved.
    table = {};

    Compact(mesh.mVertices, keep);
    Compact(mesh.mNormals, keep);
    Compact(mesh.mTangents, keep);
    Compact(mesh.mBitangents, keep);
    for (unsigned c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; ++c)
        Compact(mesh.mColors[c], keep);
    for (unsigned t = 0; t < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++t)
        Compact(mesh.mTextureCoords[t], keep);
    for (unsigned a = 0; a < mesh.mNumAnimMeshes; ++a) {
        aiAnimMesh* anim = mesh.mAnimMeshes ? mesh.mAnimMeshes[a] : nullptr;
        // A morph target of another length has no vertex-for-vertex match, so it is skipped.
        if (!anim || anim->mNumVertices != count) continue;
        Compact(anim->mVertices, keep);
        Compact(anim->mNormals, keep);
        Compact(anim->mTangents, keep);
        Compact(anim->mBitangents, keep);
        for (unsigned c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; ++c)
            Compact(anim->mColors[c], keep);
        for (unsigned t = 0; t < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++t)
            Compact(anim->mTextureCoords[t], keep);
        anim->mNumVertices = unsigned(keep.size());
    }
    const unsigned joined = unsigned(keep.size());
    // A corner past the old count becomes UINT32_MAX, which is still past the new count.
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        aiFace& face = mesh.mFaces[f];
        for (unsigned k = 0; k < face.mNumIndices; ++k)
            face.mIndices[k] = face.mIndices[k] < count ? remap[face.mIndices[k]] : UINT32_MAX;
    }
    for (unsigned b = 0; b < mesh.mNumBones; ++b) {
        aiBone* bone = mesh.mBones ? mesh.mBones[b] : nullptr;
        if (!bone || !bone->mWeights) continue;
        for (unsigned w = 0; w < bone->mNumWeights; ++w) {
            unsigned& id = bone->mWeights[w].mVertexId;
            id = id < count ? remap[id] : UINT32_MAX;
        }
    }
    // Set last, because the loops above check indices against the old count.
    mesh.mNumVertices = joined;
    return count - joined;
}

} // namespace

unsigned long long JoinSceneVertices(aiScene& scene, int threads) {
    if (!scene.mMeshes) return 0;
    // Each mesh is joined by one thread; which one makes no difference.
    std::atomic<unsigned> next{0};
    std::atomic<unsigned long long> dropped{0};
    // One slot per thread, so the two threads never write the same slot.
    std::exception_ptr failure[2];
    auto work = [&](std::exception_ptr& failed) {
        try {
            for (unsigned m = next++; m < scene.mNumMeshes; m = next++)
                if (scene.mMeshes[m]) dropped += JoinMesh(*scene.mMeshes[m]);
        } catch (...) {
            failed = std::current_exception();
            // The other thread's next fetch is then past the end, so it stops too.
            next = scene.mNumMeshes; // the other thread stops too
        }
    };
    std::thread helper;
    if (threads > 1 && scene.mNumMeshes > 1) try {
            helper = std::thread([&] { work(failure[1]); });
        } catch (const std::system_error&) {
            // (no second thread: this one joins them all)
        }
    work(failure[0]);
    // Joined before any rethrow, because the helper refers to this function's locals.
    if (helper.joinable()) helper.join();
    for (const std::exception_ptr& failed : failure)
        if (failed) std::rethrow_exception(failed);
    return dropped;
}
