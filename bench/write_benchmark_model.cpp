// write_benchmark_model PATH: writes the benchmarks' large text model (about 100 MB) to PATH,
// so that whole programs (ostrel info, ostrel convert) can be timed on it from outside.
#include "model_generator.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_benchmark_model PATH\n", stderr);
        return 2;
    }
    try {
        const uint64_t bytes = WriteTextModelFile(argv[1], LargeBenchmarkModel);
        std::printf("%s: %llu bytes\n", argv[1], static_cast<unsigned long long>(bytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_benchmark_model: %s\n", e.what());
        return 1;
    }
    return 0;
}
