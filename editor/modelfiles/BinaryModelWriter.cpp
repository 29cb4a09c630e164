#include "BinaryModelWriter.h"

#include "AtomicFileWrite.h"
#include "SDK_Shared.h"

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <new>

ModelFileError LastSaveError;

namespace {

// The machine is little-endian, so records are laid out as held in memory.
static_assert(std::endian::native == std::endian::little);

// The arrays are written straight from the model's memory.
static_assert(sizeof(TVec3) == PmfVertexSize && sizeof(TFace) == PmfFaceSize &&
              sizeof(TTexCoord) == PmfTexCoordSize && sizeof(TMeshFrame) == PmfFrameSize &&
              MeshNameLength == PmfMeshNameSize);
constexpr size_t MeshHeaderSize = PmfMeshHeaderSize;

// The file as a list of byte ranges: the header and each mesh's name and
// counts are formed here, the arrays are the model's own memory. Saving
// hands the list to one gathering write; encoding joins it.
struct TFilePieces {
    uint8_t Header[PmfHeaderSize];
    std::vector<std::array<uint8_t, MeshHeaderSize>> MeshHeaders;
    std::vector<TFilePiece> Pieces;

    void Add(const void* data, size_t size) {
        if (size > 0) Pieces.push_back(TFilePiece{static_cast<const uint8_t*>(data), size});
    }
    template <typename T> void Add(const std::vector<T>& array, size_t count) {
        Add(array.data(), count * sizeof(T));
    }
};

void PutInt32(uint8_t* at, int32_t value) {
    std::memcpy(at, &value, 4);
}

// Lays out the model's file with its name key starting at keyByte; leaves
// NameKey at the last key used. The model must outlive the pieces.
void LayOut(const TModel& model, uint8_t keyByte, TFilePieces& file) {
    std::memcpy(file.Header, PmfMagic, sizeof PmfMagic);
    NameKey = keyByte;
    file.Header[4] = keyByte;
    PutInt32(file.Header + 5, model.MeshCount);
    PutInt32(file.Header + 9, model.FrameCount);
    PutInt32(file.Header + 13, static_cast<int32_t>(model.Anims.size()));
    file.Add(file.Header, sizeof file.Header);
    // Sized once: the pieces point into these headers.
    file.MeshHeaders.resize(static_cast<size_t>(model.MeshCount));
    file.Pieces.reserve(2 + 6 * static_cast<size_t>(model.MeshCount));
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        uint8_t* header = file.MeshHeaders[i].data();
        std::string name = LowerCaseAscii(mesh.Name);
        name.resize(MeshNameLength, ' ');
        for (int k = 0; k < MeshNameLength; ++k)
            header[k] = static_cast<uint8_t>(name[k]) ^ NextNameKey();
        PutInt32(header + PmfMeshNameSize, mesh.VertexCount);
        PutInt32(header + PmfMeshNameSize + 4, mesh.FaceCount);
        PutInt32(header + PmfMeshNameSize + 8, mesh.TexCoordCount);
        file.Add(header, MeshHeaderSize);
        file.Add(mesh.Vertices, size_t(mesh.VertexCount));
        file.Add(mesh.Faces, size_t(mesh.FaceCount));
        file.Add(mesh.TexCoords, size_t(mesh.TexCoordCount));
        file.Add(mesh.TexFaces, size_t(mesh.FaceCount));
        file.Add(mesh.Frames, size_t(model.FrameCount));
    }
    file.Add(model.Anims, model.Anims.size());
}

// A 64-bit hash of a run of bytes given in pieces; the result depends only on
// the bytes, not on where the pieces divide them. Eight bytes at a time, so
// that hashing keeps up with writing a large model.
class TContentHash {
  public:
    void Add(const uint8_t* data, size_t size) {
        total_ += size;
        while (size > 0 && pending_ > 0) {
            word_[pending_++] = *data++;
            --size;
            if (pending_ == 8) Mix();
        }
        for (; size >= 8; data += 8, size -= 8) {
            std::memcpy(word_, data, 8);
            Mix();
        }
        while (size-- > 0)
            word_[pending_++] = *data++;
    }
    uint64_t Finish() {
        if (pending_ > 0) {
            std::memset(word_ + pending_, 0, 8 - pending_);
            Mix();
        }
        uint64_t h = state_ ^ total_;
        // The finaliser of splitmix64: every input bit reaches every output bit.
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return h ^ (h >> 31);
    }

  private:
    void Mix() {
        uint64_t w;
        std::memcpy(&w, word_, 8);
        state_ = (std::rotl(state_ ^ w, 29) + 0x9E3779B97F4A7C15ull) * 0xFF51AFD7ED558CCDull;
        pending_ = 0;
    }

    uint64_t state_ = 0;
    uint64_t total_ = 0;
    uint8_t word_[8] = {};
    size_t pending_ = 0;
};

uint64_t MeshBlockSize(const TMesh& mesh, int32_t frameCount) {
    return PmfMeshHeaderSize +
           PmfMeshArraysSize(mesh.VertexCount, mesh.FaceCount, mesh.TexCoordCount, frameCount);
}

} // namespace

uint64_t BinaryModelSize(const TModel& model) {
    uint64_t size = PmfHeaderSize;
    for (int32_t i = 0; i < model.MeshCount; ++i)
        size += MeshBlockSize(model.Meshes[i], model.FrameCount);
    return size + uint64_t(model.Anims.size()) * sizeof(TModelAnim);
}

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
    TFilePieces file;
    LayOut(model, keyByte, file);
    std::vector<uint8_t> out(static_cast<size_t>(BinaryModelSize(model)));
    size_t offset = 0;
    for (const TFilePiece& piece : file.Pieces) {
        std::memcpy(out.data() + offset, piece.Data, piece.Size);
        offset += piece.Size;
    }
    return out;
}

uint8_t ContentNameKey(const TModel& model) {
    if (CheckModelConsistency(model)) return MinNameKey;
    // Laid out with key 0 the names are XOR-ed with a fixed run of keys, which
    // keeps them apart as the plain names would; the key byte itself is left
    // out.
    TFilePieces file;
    try {
        LayOut(model, 0, file);
    } catch (const std::bad_alloc&) {
        return MinNameKey; // the save that follows reports it
    }
    TContentHash hash;
    for (const TFilePiece& piece : file.Pieces) {
        if (piece.Data == file.Header) {
            hash.Add(piece.Data, 4);
            hash.Add(piece.Data + 5, piece.Size - 5);
        } else {
            hash.Add(piece.Data, piece.Size);
        }
    }
    return static_cast<uint8_t>(MinNameKey + hash.Finish() % (MaxNameKey - MinNameKey + 1));
}

namespace {

// Lays the model out with keyByte and hands the pieces to write; name is
// what an error calls the destination.
std::optional<ModelFileError> SaveModelWith(
    const TModel& model, uint8_t keyByte, const std::string& name,
    const std::function<std::optional<ModelFileError>(const std::vector<TFilePiece>&)>& write) {
    if (std::optional<std::string> fault = CheckModelConsistency(model))
        return ModelFileError{name, 0, *fault};
    TFilePieces file;
    try {
        LayOut(model, keyByte, file);
    } catch (const std::bad_alloc&) {
        return ModelFileError{name, 0, "out of memory"};
    }
    return write(file.Pieces);
}

} // namespace

std::optional<ModelFileError> SaveModelFile(const TModel& model, const std::string& path) {
    return SaveModelFile(model, path, NewNameKey());
}

std::optional<ModelFileError> SaveModelFile(const TModel& model, const std::string& path,
                                            uint8_t keyByte) {
    return SaveModelWith(model, keyByte, path, [&](const std::vector<TFilePiece>& pieces) {
        return WriteFileAtomically(path, pieces);
    });
}

std::optional<ModelFileError> SaveModelFile(const TModel& model, const std::string& path,
                                            uint8_t keyByte, TFileWriteSet& files) {
    return SaveModelWith(model, keyByte, path, [&](const std::vector<TFilePiece>& pieces) {
        return files.Write(path, pieces);
    });
}

std::optional<ModelFileError> SaveModelToOpenFile(const TModel& model, int fd,
                                                  const std::string& name, uint8_t keyByte) {
    return SaveModelWith(model, keyByte, name, [&](const std::vector<TFilePiece>& pieces) {
        return WriteOpenFile(fd, name, pieces);
    });
}

bool SaveModel(const std::string& path) {
    if (std::optional<ModelFileError> error = SaveModelFile(*Model, path)) {
        LastSaveError = std::move(*error);
        return false;
    }
    ModelSaved = true;
    return true;
}
