# Entry points for people and CI. Everything installs what it needs first.
# Build and test jobs: one per processor, as many as the available memory
# takes at about 2 GiB a job (the sanitizer build's largest compiles), at
# least one; JOBS=N sets them.
ifndef JOBS
JOBS := $(shell n=$$(nproc 2>/dev/null || echo 1); \
  m=$$(awk '/^MemAvailable:/ { print int($$2 / 2097152) }' /proc/meminfo 2>/dev/null); \
  [ -n "$$m" ] && [ "$$m" -lt "$$n" ] && n=$$m; [ "$$n" -ge 1 ] 2>/dev/null || n=1; echo $$n)
endif
RELEASE_DIR := build/release
ASAN_DIR := build/asan
BIN_DIR := $(CURDIR)/build/bin
SAMPLE := samples/crate.oxm

FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 600
FUZZERS := text_import binary_reader jpeg_decoder
# Fuzzers of a third-party parser: they run on past the library's own faults
# (forked, one process at a time), which are then sorted out by
# scripts/fuzz_triage.sh: a fault inside the library is kept in
# fuzz/library-findings/, and only a fault of ours fails the run. (The forked
# run's exit code is that of its last job, whatever became of it: the run
# counts as done when it says it is exiting.)
LIBRARY_FUZZERS := scene_import scene_files

PREFIX ?= /usr/local

.PHONY: all deps configure-release release run install package test-build test test-window-repeat bench fuzz clean

all: release

deps:
	@bash scripts/install-deps.sh

configure-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DOSTREL_BIN_DIR=$(BIN_DIR) >/dev/null

# The two programs: the editor and the command-line tool (and their manual pages).
release: configure-release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target ostrel ostrel-full ostrel-editor ostrel_man_pages ostrel_completion

# The programs and their desktop files under PREFIX (DESTDIR is honoured). Into
# a live prefix, the MIME and desktop databases there are brought up to date
# (a package's triggers do that on their own).
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix $(PREFIX)
	@if [ -z "$(DESTDIR)" ]; then \
	  command -v update-mime-database >/dev/null && update-mime-database $(PREFIX)/share/mime; \
	  command -v update-desktop-database >/dev/null && update-desktop-database $(PREFIX)/share/applications; \
	  true; \
	fi

# The Debian package, build/release/ostrel_VERSION_ARCH.deb.
package: release
	cd $(RELEASE_DIR) && cpack -G DEB

# The Blender add-on as a zip for Preferences > Add-ons > Install,
# build/release/ostrel-blender-addon-VERSION.zip.
.PHONY: blender-addon
blender-addon: configure-release
	cmake --build $(RELEASE_DIR) --target ostrel_blender_addon

run: release
	$(BIN_DIR)/ostrel-editor $(SAMPLE)

# The test build: sanitizers on, benchmarks off.
test-build: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BENCHMARKS=OFF >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)

# CTEST_ARGS: more arguments for ctest (the clean root's script leaves tests out by name).
CTEST_ARGS ?=
test: test-build
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The window suite, many times over, to show that it passes every time; each
# window test process starts a virtual X server of its own.
REPEAT ?= 10
test-window-repeat: test-build
	cd $(ASAN_DIR) && ctest -R EditorWindow -j $(JOBS) --repeat until-fail:$(REPEAT) --output-on-failure

bench: configure-release
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(BIN_DIR)/bench_*; do echo "== $$b"; EGL_PLATFORM=surfaceless $$b; done

# Each fuzzer for FUZZ_SECONDS, starting from its seeds and what earlier runs
# found (kept in build/fuzz/corpus); crashes land in build/fuzz/artifacts.
fuzz: deps
	@bash scripts/install-deps.sh --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF -DOSTREL_BENCHMARKS=OFF >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZERS) $(LIBRARY_FUZZERS))
	@mkdir -p $(FUZZ_DIR)/artifacts
	@for f in $(FUZZERS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$f; \
	  echo "== fuzz_$$f for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/bin/fuzz_$$f $(FUZZ_DIR)/corpus/$$f fuzz/corpus/$$f -dict=fuzz/$$f.dict \
	    -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2560 -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/artifacts/$$f- || exit 1; \
	done
	@for f in $(LIBRARY_FUZZERS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$f; \
	  echo "== fuzz_$$f for $(FUZZ_SECONDS) s"; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan_$$f.supp:print_suppressions=0 \
	  $(FUZZ_DIR)/bin/fuzz_$$f $(FUZZ_DIR)/corpus/$$f fuzz/corpus/$$f -dict=fuzz/$$f.dict \
	    -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2560 -timeout=10 -print_final_stats=1 \
	    -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
	    -artifact_prefix=$(FUZZ_DIR)/artifacts/$$f- 2>&1 | tee $(FUZZ_DIR)/fuzz_$$f.log; \
	  grep -q '^INFO: exiting: ' $(FUZZ_DIR)/fuzz_$$f.log || exit 1; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan_$$f.supp:print_suppressions=0 \
	  bash scripts/fuzz_triage.sh $(FUZZ_DIR)/bin/fuzz_$$f $(FUZZ_DIR)/artifacts/$$f- \
	    fuzz/library-findings/$$f || exit 1; \
	done
	@# Every input the scene harness has (its seeds and all it found), run once more under a
	@# trace of the files it opens: none but its input.
	bash scripts/fuzz_opens.sh $(FUZZ_DIR)/bin/fuzz_scene_import $(FUZZ_DIR)/corpus/scene_import \
	  fuzz/corpus/scene_import

clean:
	rm -rf build
