# The two commands of the README. Everything else is plumbing for them.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test tsan deps configure build clean windows windows-test format

run: build
	$(BUILD_DIR)/server/tavro-server

# The whole suite, then the threaded suites again under the thread sanitizer.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	bash scripts/tsan-tests.sh $(TSAN_DIR) $(JOBS)

TSAN_DIR ?= build-tsan
tsan: deps
	bash scripts/tsan-tests.sh $(TSAN_DIR) $(JOBS)

deps:
	bash scripts/install-deps.sh

# A Release build is the same code at -O2 without debug information, which
# takes about a quarter less time to compile: what CI builds (.ci/run).
RELEASE_FLAGS := "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"

# BUILD_BENCH=OFF leaves the benchmarks out (no test runs them): what CI does.
BUILD_BENCH ?=

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(if $(filter Release,$(BUILD_TYPE)),$(RELEASE_FLAGS)) \
	  $(if $(BUILD_BENCH),-DTAVRO_BUILD_BENCH=$(BUILD_BENCH))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Windows programs and their tests, cross-built into build-windows/
# (scripts/windows/build.sh); windows-test also runs them under Wine.
windows:
	bash scripts/install-deps.sh --windows
	JOBS=$(JOBS) bash scripts/windows/build.sh

windows-test:
	bash scripts/install-deps.sh --windows
	JOBS=$(JOBS) bash scripts/windows/build.sh test

# Lays out the C++ sources by .clang-format; the suite's format_check holds
# the tree to it.
format:
	bash scripts/format.sh

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) build-windows
