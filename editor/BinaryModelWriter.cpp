/*
 * Turns a TModel into one byte buffer in the file layout and writes it to disk in a single atomic
 * write. SaveModelFile checks that every array length agrees with its count, and EncodeBinaryModel
 * sizes the buffer with BinaryModelSize and fills it front to back through ByteWriter. The buffer
 * then goes to WriteFileAtomically. SaveModel does the same for the global Model and records the
 * outcome in LastSaveError or ModelSaved. The size computation and the encoder must agree byte for
 * byte, because the writer does no bounds checking.
 */
#include "BinaryModelWriter.h"

#include "AtomicFileWrite.h"
#include "SDK_Shared.h"

#include <bit>
#include <cstring>

// Set by SaveModel only when a save fails; a successful save leaves the previous error in place.
ModelFileError LastSaveError;

namespace {

// Appends values in the file's little-endian layout. The machine is
// little-endian, so records are copied as they are held in memory.
static_assert(std::endian::native == std::endian::little);

// Fills a buffer sized beforehand, front to back.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

    // No bounds check: the caller must have sized the buffer to the exact total of all writes,
    // which EncodeBinaryModel gets from BinaryModelSize. A zero size returns early, so an empty
    // vector's data pointer is never handed to memcpy.
    void Bytes(const void* data, size_t size) {
        if (size == 0) return;
        std::memcpy(out_.data() + offset_, data, size);
        offset_ += size;
    }
    void Int32(int32_t value) { Bytes(&value, 4); }
    // Copies the first count elements as raw bytes; count must not exceed the array's size, which
    // CheckModelConsistency makes sure of before encoding.
    template <typename T> void Array(const std::vector<T>& array, size_t count) {
        Bytes(array.data(), count * sizeof(T));
    }

private:
    std::vector<uint8_t>& out_;
    size_t offset_ = 0;
};

// Must match what EncodeBinaryModel writes for one mesh: a fixed 20 bytes, 12 per vertex, 12 per
// face for its face and texture face together, 8 per texture coordinate and 28 per frame. With 4
// vertices, 2 faces, 4 texture coordinates and 3 frames: 20 + 48 + 24 + 32 + 84 = 208.
uint64_t MeshBlockSize(const TMesh& mesh, int32_t frameCount) {
    return 20 + 12 * uint64_t(mesh.VertexCount) + 12 * uint64_t(mesh.FaceCount) +
           8 * uint64_t(mesh.TexCoordCount) + 28 * uint64_t(frameCount);
}

} // namespace

// Header, every mesh block, then the animation records, summed in 64 bits so large counts cannot
// wrap.
uint64_t BinaryModelSize(const TModel& model) {
    uint64_t size = PmfHeaderSize;
    for (int32_t i = 0; i < model.MeshCount; ++i)
        size += MeshBlockSize(model.Meshes[i], model.FrameCount);
    return size + uint64_t(model.Anims.size()) * sizeof(TModelAnim);
}

// Must run before encoding, because the encoder copies count elements out of each array and a
// count larger than its array would read past it. Returns the first mismatch found, or nothing
// when all agree.
std::optional<std::string> CheckModelConsistency(const TModel& model) {
    if (model.MeshCount < 0 || size_t(model.MeshCount) != model.Meshes.size())
        return "the model holds " + std::to_string(model.Meshes.size()) + " meshes, not " +
               std::to_string(model.MeshCount);
    if (model.FrameCount < 0) return std::string("the frame count is negative");
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& m = model.Meshes[i];
        const bool consistent = m.VertexCount >= 0 && m.FaceCount >= 0 && m.TexCoordCount >= 0 &&
                                m.Vertices.size() == size_t(m.VertexCount) &&
                                m.Faces.size() == size_t(m.FaceCount) &&
                                m.TexFaces.size() == size_t(m.FaceCount) &&
                                m.TexCoords.size() == size_t(m.TexCoordCount) &&
                                m.Frames.size() == size_t(model.FrameCount);
        if (!consistent)
            return "the arrays of mesh " + std::to_string(i) + " do not match its counts";
    }
    return std::nullopt;
}

std::vector<uint8_t> EncodeBinaryModel(const TModel& model, uint8_t keyByte) {
    std::vector<uint8_t> out(static_cast<size_t>(BinaryModelSize(model)));
    ByteWriter w(out);
    w.Bytes(PmfMagic, sizeof PmfMagic);
    // NameKey must be set before the first NextNameKey call below; the same byte is stored right
    // after the magic.
    NameKey = keyByte;
    w.Bytes(&keyByte, 1);
    w.Int32(model.MeshCount);
    w.Int32(model.FrameCount);
    w.Int32(static_cast<int32_t>(model.Anims.size()));
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        // Names are lower-cased, padded with spaces or cut to exactly MeshNameLength bytes, and
        // each byte is XORed with the next NextNameKey value, so the stored bytes depend on the
        // order of the meshes.
        std::string name = LowerCaseAscii(mesh.Name);
        name.resize(MeshNameLength, ' ');
        uint8_t scrambled[MeshNameLength];
        for (int k = 0; k < MeshNameLength; ++k)
            scrambled[k] = static_cast<uint8_t>(name[k]) ^ NextNameKey();
        w.Bytes(scrambled, sizeof scrambled);
        w.Int32(mesh.VertexCount);
        w.Int32(mesh.FaceCount);
        w.Int32(mesh.TexCoordCount);
        // Order within a block: vertices, faces, texture coordinates, texture faces, frames;
        // MeshBlockSize counts the same fields.
        w.Array(mesh.Vertices, size_t(mesh.VertexCount));
        w.Array(mesh.Faces, size_t(mesh.FaceCount));
        w.Array(mesh.TexCoords, size_t(mesh.TexCoordCount));
        w.Array(mesh.TexFaces, size_t(mesh.FaceCount));
        w.Array(mesh.Frames, size_t(model.FrameCount));
    }
    w.Array(model.Anims, model.Anims.size());
    return out;
}

std::optional<ModelFileError> SaveModelFile(const TModel& model, const std::string& path) {
    if (std::optional<std::string> fault = CheckModelConsistency(model))
        return ModelFileError{path, 0, *fault};
    std::vector<uint8_t> bytes;
    try {
        // A new key from NewNameKey on every save. The whole file is allocated at once, and a
        // failed allocation is returned as an error instead of thrown.
        bytes = EncodeBinaryModel(model, NewNameKey());
    } catch (const std::bad_alloc&) {
        return ModelFileError{path, 0, "out of memory"};
    }
    // Nothing reaches the disk unless the whole buffer was built.
    if (std::optional<std::string> reason = WriteFileAtomically(path, bytes.data(), bytes.size()))
        return ModelFileError{path, 0, *reason};
    return std::nullopt;
}

// Saves the global Model. On success it marks the model saved; on failure it keeps the error in
// LastSaveError and leaves ModelSaved unchanged.
bool SaveModel(const std::string& path) {
    if (std::optional<ModelFileError> error = SaveModelFile(*Model, path)) {
        LastSaveError = std::move(*error);
        return false;
    }
    ModelSaved = true;
    return true;
}
