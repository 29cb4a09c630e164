#include "BinaryModelReader.h"

#include "ModelBudget.h"
#include "SDK_Shared.h"

#include <bit>
#include <cstring>

// Integers and structs are memcpy'd straight from the file bytes, so fields come out right only in
// little-endian order; other hosts do not compile.
static_assert(std::endian::native == std::endian::little);

namespace {

// Thrown only through ByteReader::Fail and caught only in ParseBinaryModel; offset is the byte
// position the message points at.
struct ReadFailure {
    uint64_t offset;
    std::string reason;
};

// Copy, Int32, Count and Array do no bounds checks of their own: each read must first be covered
// by Need or by a comparison with Remaining.
class ByteReader {
  public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    uint64_t Offset() const { return offset_; }
    uint64_t Remaining() const { return bytes_.size() - offset_; }

    [[noreturn]] void Fail(uint64_t at, std::string reason) const {
        throw ReadFailure{at, std::move(reason)};
    }

    // `what` names the part for the message; it is only formed on failure.
    template <typename Describe> void Need(uint64_t count, Describe what) const {
        // Comparing against Remaining, rather than adding count to the offset, cannot overflow
        // even for a huge count.
        if (count > Remaining()) [[unlikely]]
            Fail(offset_, "the file ends inside " + std::string(what()) + " (" +
                              std::to_string(count) + " bytes needed, " +
                              std::to_string(Remaining()) + " left)");
    }

    void Copy(void* out, uint64_t count) {
        // An empty vector's data() may be null, and memcpy with a null pointer is undefined even
        // for zero bytes.
        if (count == 0) return; // an empty array has no storage to copy into
        std::memcpy(out, bytes_.data() + offset_, static_cast<size_t>(count));
        offset_ += count;
    }

    int32_t Int32() {
        int32_t value;
        Copy(&value, 4);
        return value;
    }

    // A count field: must not be negative.
    int32_t Count(const char* what) {
        // The position is taken before the read so that the error points at the start of the
        // field.
        const uint64_t at = offset_;
        const int32_t count = Int32();
        if (count < 0) Fail(at, std::string(what) + " " + std::to_string(count) + " is negative");
        return count;
    }

    template <typename T> void Array(std::vector<T>& array, int32_t count) {
        // The raw bytes are copied into the elements, so T must be trivially copyable; count is
        // non-negative here because it comes from Count or a checked value.
        array.resize(static_cast<size_t>(count));
        Copy(array.data(), uint64_t(count) * sizeof(T));
    }

  private:
    std::string_view bytes_;
    uint64_t offset_ = 0;
};

// Only the first corner that is out of range is reported, since Fail throws. Face i's corner k is
// located at arrayOffset + i*sizeof(TFace) + 2k. When count is 0, every face fails.
void CheckCorners(const ByteReader& reader, uint64_t arrayOffset, const std::vector<TFace>& faces,
                  int32_t count, const TMesh& mesh, const char* faceKind, const char* targetKind) {
    for (size_t i = 0; i < faces.size(); ++i) {
        const uint16_t corners[3] = {faces[i].A, faces[i].B, faces[i].C};
        for (int k = 0; k < 3; ++k) {
            if (corners[k] < count) continue;
            reader.Fail(arrayOffset + i * sizeof(TFace) + 2 * k,
                        CornerOutOfRangeReason(faceKind, int64_t(i), mesh.Name, targetKind,
                                               corners[k], count));
        }
    }
}

void ParseModel(TModel& model, ByteReader& reader, BinaryModelFacts& facts) {
    reader.Need(PmfHeaderSize, [] { return "the header"; });
    char magic[4];
    reader.Copy(magic, 4);
    if (std::memcmp(magic, PmfMagic, 4) != 0)
        reader.Fail(0, "not a binary model file (no PMF1 magic)");
    reader.Copy(&facts.KeyByte, 1);
    const uint64_t meshCountAt = reader.Offset();
    const int32_t meshCount = reader.Count("mesh count");
    const uint64_t frameCountAt = reader.Offset();
    const int32_t frameCount = reader.Count("frame count");
    const int32_t animCount = reader.Count("animation count");
    facts.AnimCount = animCount;
    // This runs before leastMeshBlock, which is computed from frameCount.
    if (frameCount > MaxFrameCount)
        reader.Fail(frameCountAt, FrameCountTooLargeReason(frameCount, MaxFrameCount));
    // Every mesh block takes at least its fixed part and its frames: a count
    // the file cannot hold is refused before anything is allocated for it.
    const uint64_t leastMeshBlock = PmfMeshHeaderSize + PmfMeshArraysSize(0, 0, 0, frameCount);
    // Dividing avoids the overflow that meshCount * leastMeshBlock could cause. With 1000 bytes
    // left and a 100-byte least block, 10 meshes pass and 11 fail.
    if (uint64_t(meshCount) > reader.Remaining() / leastMeshBlock)
        reader.Fail(meshCountAt, "mesh count " + std::to_string(meshCount) + " with " +
                                     std::to_string(frameCount) +
                                     " frames needs more bytes than the file has");
    ModelBudget budget;
    // The budget keeps a running total and also gathers every mesh's arrays below, so it bounds
    // the model as a whole.
    if (!budget.Add(meshCount, sizeof(TMesh)) ||
        !budget.AddPoses(uint64_t(meshCount), uint64_t(frameCount)))
        reader.Fail(meshCountAt, "mesh count " + std::to_string(meshCount) + " with " +
                                     std::to_string(frameCount) + " frames makes the model " +
                                     budget.Overrun());

    model.MeshCount = meshCount;
    model.FrameCount = frameCount;
    model.AnimLength = AnimLengthOf(frameCount);
    model.Meshes.resize(static_cast<size_t>(meshCount));

    // The key is not reset per mesh: it steps before every name byte across all meshes, so names
    // must be decoded in file order.
    uint8_t key = facts.KeyByte;
    for (int32_t i = 0; i < meshCount; ++i) {
        TMesh& mesh = model.Meshes[i];
        const auto label = [i] { return "mesh " + std::to_string(i); };
        reader.Need(PmfMeshHeaderSize, [&] { return "the header of " + label(); });
        uint8_t name[MeshNameLength];
        reader.Copy(name, MeshNameLength);
        mesh.Name.resize(MeshNameLength);
        for (int k = 0; k < MeshNameLength; ++k) {
            key = static_cast<uint8_t>(key + NameKeyStep);
            mesh.Name[k] = static_cast<char>(name[k] ^ key);
        }
        const uint64_t countsAt = reader.Offset();
        mesh.VertexCount = reader.Count("vertex count");
        mesh.FaceCount = reader.Count("face count");
        mesh.TexCoordCount = reader.Count("texture coordinate count");
        const uint64_t arrays =
            PmfMeshArraysSize(mesh.VertexCount, mesh.FaceCount, mesh.TexCoordCount, frameCount);
        // Checking against the bytes left comes before the budget, which in turn comes before any
        // resize.
        if (arrays > reader.Remaining())
            reader.Fail(countsAt, "the arrays of " + label() + " (" + std::to_string(arrays) +
                                      " bytes) pass the end of the file (" +
                                      std::to_string(reader.Remaining()) + " bytes left)");
        if (!budget.Add(mesh.VertexCount, VertexCost) || !budget.Add(mesh.FaceCount, FaceCost) ||
            !budget.Add(mesh.TexCoordCount, TexCoordCost))
            reader.Fail(countsAt,
                        "the arrays of " + label() + " make the model " + budget.Overrun());
        reader.Array(mesh.Vertices, mesh.VertexCount);
        const uint64_t facesAt = reader.Offset();
        reader.Array(mesh.Faces, mesh.FaceCount);
        reader.Array(mesh.TexCoords, mesh.TexCoordCount);
        const uint64_t texFacesAt = reader.Offset();
        reader.Array(mesh.TexFaces, mesh.FaceCount);
        reader.Array(mesh.Frames, frameCount);
        // The corners are checked once all of the mesh's arrays are read, using the offsets saved
        // before each array so that errors point into the file. TexFaces have FaceCount entries
        // too.
        CheckCorners(reader, facesAt, mesh.Faces, mesh.VertexCount, mesh, "face", "vertex");
        CheckCorners(reader, texFacesAt, mesh.TexFaces, mesh.TexCoordCount, mesh, "texture face",
                     "texture coordinate");
    }

    // animCount is at most 2^31 − 1, so the 64-bit product cannot overflow.
    const uint64_t anims = uint64_t(animCount) * sizeof(TModelAnim);
    reader.Need(anims, [] { return "the animation entries"; });
    reader.Array(model.Anims, animCount);
    // Trailing bytes are refused rather than ignored.
    if (reader.Remaining() != 0)
        reader.Fail(reader.Offset(),
                    std::to_string(reader.Remaining()) + " bytes follow the end of the model");
}

} // namespace

// Only the four magic bytes are looked at; the rest of the header is checked by ParseBinaryModel.
bool HasBinaryModelMagic(std::string_view bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), PmfMagic, 4) == 0;
}

std::optional<ModelFileError> ParseBinaryModel(TModel& model, std::string_view bytes,
                                               const std::string& file, BinaryModelFacts* facts) {
    // The model is emptied here and again on each failure, so a failed parse leaves no partial
    // meshes.
    model.Clear();
    model.Anims.clear();
    BinaryModelFacts local;
    BinaryModelFacts& out = facts ? *facts : local;
    // The facts are reset for each call. FileSize is set even when parsing fails, and KeyByte and
    // AnimCount may hold what was read before the failure.
    out = BinaryModelFacts{};
    out.FileSize = bytes.size();
    ByteReader reader(bytes);
    try {
        ParseModel(model, reader, out);
    } catch (const ReadFailure& failure) {
        model.Clear();
        model.Anims.clear();
        // Binary errors are tied to a byte offset, not a line, so Line stays 0.
        return ModelFileError{file, 0, failure.reason, static_cast<int64_t>(failure.offset)};
    } catch (const std::bad_alloc&) {
        model.Clear();
        model.Anims.clear();
        return ModelFileError{file, 0, "out of memory"};
    }
    model.Loaded = true;
    return std::nullopt;
}

std::optional<ModelFileError> ReadBinaryModelFile(TModel& model, const std::string& path,
                                                  const TextureLoader& loadTexture,
                                                  BinaryModelFacts* facts) {
    // Errors from the parse are labelled with path, and facts are filled as in ParseBinaryModel.
    return ReadModelFileWithTexture(model, path, loadTexture, [&](std::string_view bytes) {
        return ParseBinaryModel(model, bytes, path, facts);
    });
}
