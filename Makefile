# Entry points for people and CI. Everything installs what it needs first.
JOBS ?= 2
RELEASE_DIR := build/release
ASAN_DIR := build/asan
BIN_DIR := $(CURDIR)/build/bin
SAMPLE := samples/crate.oxm

.PHONY: all deps release run test bench clean

all: release

deps:
	@bash scripts/install-deps.sh

release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DOSTREL_BIN_DIR=$(BIN_DIR) >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	$(BIN_DIR)/ostrel info $(SAMPLE)

test: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BENCHMARKS=OFF >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

bench: release
	@for b in $(BIN_DIR)/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build
