# Front door: `make run` builds and starts tavro, `make test` builds and runs every test.
# Both install missing Debian packages first (scripts/install-deps).

BUILD_TIME := $(shell date -u +%Y-%m-%d_%H:%M:%S_UTC)
GIT_COMMIT := $(shell git rev-parse --short HEAD 2>/dev/null)
BUILD_VALUES := -DTAVRO_BUILD_TIME=$(BUILD_TIME) $(if $(GIT_COMMIT),-DTAVRO_GIT_COMMIT=$(GIT_COMMIT))
CTEST_JOBS ?= 4
ARGS ?=

FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: deps build run test bench package demo fuzz tsan clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTAVRO_BUILD_TESTS=OFF $(BUILD_VALUES) >/dev/null
	@cmake --build build/release --target tavro

run: build
	@./build/release/tavro $(ARGS)

# Line tables (-g1) are all the sanitizers' reports need; Debug's full -g only slows the build.
test: deps
	@cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O0" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DTAVRO_SANITIZE=ON >/dev/null
	@cmake --build build/asan
	@cd build/asan && ctest --output-on-failure -j $(CTEST_JOBS)

# A Debian package of the release build (packaging/install.cmake), in build/release.
package: build
	@cd build/release && cpack

# The local platform in the background and tavro against it in this terminal (offline).
demo: build
	@cmake --build build/release --target tavro-local-platform
	@scripts/demo build/release

bench: deps
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_BENCH=ON >/dev/null
	@cmake --build build/bench
	@bench/run build/bench

# Each fuzz target under afl-fuzz for FUZZ_SECONDS (findings in build/fuzz/findings).
fuzz:
	@scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The concurrency-heavy tests under ThreadSanitizer (build/tsan).
tsan: deps
	@cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DTAVRO_TSAN=ON >/dev/null
	@cmake --build build/tsan --target tavro_base_tests tavro_sdk_tests tavro_tui_tests tavro_cli_tests
	@scripts/tsan build/tsan

clean:
	rm -rf build
