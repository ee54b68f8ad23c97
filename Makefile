# The two commands a new user runs: `make test` and `make demo`. The gates: `make sanitize`
# (every test under AddressSanitizer and UBSan, leaks included) and `make fuzz` (each
# libFuzzer target for FUZZ_SECONDS).
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
# Paths inside the clone are hashed relative to it, so every clone shares the compiler cache.
export CCACHE_BASEDIR := $(CURDIR)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

# A report ends the program with a stack; leaks are reported at exit.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/variant/tests/lsan.supp

.PHONY: all deps configure build test demo bench sanitize fuzz clean

all: build

deps:
	scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo: build
	scripts/demo $(BUILD_DIR)

sanitize: deps
	@if [ ! -f $(SANITIZE_DIR)/build.ninja ]; then \
	  cmake -S . -B $(SANITIZE_DIR) -G Ninja -DHX_SANITIZE=address,undefined -DHX_BUILD_BENCH=OFF $(CMAKE_FLAGS); \
	fi
	$(SANITIZER_ENV) cmake --build $(SANITIZE_DIR) -j $(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

fuzz:
	scripts/install-deps --fuzz
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then \
	  CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DHX_FUZZ=ON \
	    -DHX_BUILD_TESTS=OFF -DHX_BUILD_BENCH=OFF $(CMAKE_FLAGS); \
	fi
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target hx_fuzzers
	$(SANITIZER_ENV) variant/fuzz/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
