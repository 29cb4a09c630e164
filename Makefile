# Entry points for people and CI. Everything installs what it needs first.
JOBS ?= 2
RELEASE_DIR := build/release
ASAN_DIR := build/asan
BIN_DIR := $(CURDIR)/build/bin
SAMPLE := samples/crate.oxm
# One virtual X server for the whole test run: the window tests draw on it.
XVFB := xvfb-run -a -s "-screen 0 1280x1024x24"

.PHONY: all deps configure-release release run test bench clean

all: release

deps:
	@bash scripts/install-deps.sh

configure-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DOSTREL_BIN_DIR=$(BIN_DIR) >/dev/null

# The two programs: the editor and the command-line tool.
release: configure-release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target ostrel ostrel-editor

run: release
	$(BIN_DIR)/ostrel-editor $(SAMPLE)

test: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BENCHMARKS=OFF >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(XVFB) ctest --output-on-failure -j $(JOBS)

bench: configure-release
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(BIN_DIR)/bench_*; do echo "== $$b"; EGL_PLATFORM=surfaceless $$b; done

clean:
	rm -rf build
