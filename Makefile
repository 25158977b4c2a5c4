# The two commands of the README. Everything else is plumbing for them.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: run test tsan deps deps-build configure configure-run build build-server clean windows windows-test format

# Only the service program and the libraries it links (about 90 build steps),
# with only the packages that build needs: no test programs, validators or npm.
run: build-server
	@echo "make run: starting the document service on http://127.0.0.1:4399 (Ctrl-C stops it)"
	$(BUILD_DIR)/server/tavro-server

# The whole suite, then the threaded suites again under the thread sanitizer
# (built beside the native suite: scripts/test-all.sh).
test: build
	bash scripts/test-all.sh $(BUILD_DIR) $(TSAN_DIR) $(JOBS)

TSAN_DIR ?= build-tsan
tsan: deps
	bash scripts/tsan-tests.sh $(TSAN_DIR) $(JOBS)

deps:
	bash scripts/install-deps.sh

deps-build:
	bash scripts/install-deps.sh --build-only

# A Release build is the same code at -O2 without debug information, which
# takes about a quarter less time to compile: what CI builds (.ci/run).
RELEASE_FLAGS := "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"

# BUILD_BENCH=OFF leaves the benchmarks out (no test runs them): what CI does.
BUILD_BENCH ?=

# TAVRO_WERROR=ON turns our own targets' warnings into errors.
CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(if $(filter Release,$(BUILD_TYPE)),$(RELEASE_FLAGS)) \
	  $(if $(BUILD_BENCH),-DTAVRO_BUILD_BENCH=$(BUILD_BENCH)) $(if $(TAVRO_WERROR),-DTAVRO_WERROR=$(TAVRO_WERROR))

configure: deps
	$(CONFIGURE)

configure-run: deps-build
	@echo "make run: configuring $(BUILD_DIR) ($(BUILD_TYPE))"
	@$(CONFIGURE) >/dev/null

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-server: configure-run
	@echo "make run: building tavro-server and the libraries it links into $(BUILD_DIR)/server/ with $(JOBS) jobs:"
	@echo "  about 90 steps, some 15 minutes of one core: the first build takes about 3 minutes on 8 cores"
	@echo "  and 8 to 10 on 2; later builds only what changed"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tavro-server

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
