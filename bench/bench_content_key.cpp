// The content key that `ostrel convert` writes under SOURCE_DATE_EPOCH: ContentNameKey
// hashes every byte of the model's binary file, so it must keep up with the save itself.
// Measured on the large model of bench_convert (32 meshes of 30 000 vertices, 50 000 faces,
// 30 000 texture coordinates and 20 frames: about 64 MB of binary file), imported once in
// memory; bytes per second are those of the binary file.

#include "BinaryModelWriter.h"
#include "TextModelImport.h"
#include "model_generator.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

TModel LargeModel;

void BM_ContentNameKey(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ContentNameKey(LargeModel));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(BinaryModelSize(LargeModel)));
}
BENCHMARK(BM_ContentNameKey)->Unit(benchmark::kMillisecond);

// For scale: laying the same file out in memory (EncodeBinaryModel), which copies every byte.
void BM_EncodeBinaryModel(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeBinaryModel(LargeModel, 10).data());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(BinaryModelSize(LargeModel)));
}
BENCHMARK(BM_EncodeBinaryModel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string text = GenerateTextModel(LargeBenchmarkModel);
    if (const std::optional<ModelFileError> error = ParseTextModel(LargeModel, text)) {
        std::fprintf(stderr, "bench_content_key: %s\n", error->Describe().c_str());
        return 1;
    }
    benchmark::AddCustomContext("binary_bytes", std::to_string(BinaryModelSize(LargeModel)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
