# Entry points for users and CI. Each target installs what is missing, configures, builds and runs.
JOBS ?= $(shell nproc)
# Wall-clock seconds for all fuzz targets together, shared out among them.
FUZZ_SECONDS ?= 240
# What test-tsan builds and runs: everything by default; CI narrows it to the multi-threaded code.
TSAN_BUILD_TARGETS ?= all
TSAN_CTEST_ARGS ?=
# Settings of the ThreadSanitizer build's configuration; CI leaves out the programs' layer, whose tests
# it does not run there.
TSAN_BUILD_OPTIONS ?= -DTARNELLA_PROGRAMS=ON
# Settings of the optimised build's configuration (-DNAME=VALUE); CI leaves out the benchmarks, which no
# test runs.
BUILD_OPTIONS ?=
CMAKE_CONFIGURE = cmake -G Ninja -Wno-dev

.PHONY: all deps build test test-sanitize test-tsan fuzz run-example clean

all: build

deps:
	@scripts/install-deps

build: deps
	$(CMAKE_CONFIGURE) -S . -B build $(BUILD_OPTIONS)
	cmake --build build -j $(JOBS)

# Builds the program and summarises the small example data set of examples/ (made by
# examples/make_example.py); the argument file asks for the console log, so the summary shows.
run-example: deps
	$(CMAKE_CONFIGURE) -S . -B build
	cmake --build build -j $(JOBS) --target quellmix
	build/quellmix -argsfilename examples/example.args

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer holds the tests and the fuzz
# targets, so test-sanitize followed by fuzz compiles the library once.
SANITIZE_CONFIGURE = $(CMAKE_CONFIGURE) -S . -B build-sanitize -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNELLA_SANITIZE=ON -DTARNELLA_FUZZ=ON

test-sanitize: deps
	$(SANITIZE_CONFIGURE)
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

test-tsan: deps
	$(CMAKE_CONFIGURE) -S . -B build-tsan -DTARNELLA_TSAN=ON $(TSAN_BUILD_OPTIONS)
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_BUILD_TARGETS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j $(JOBS) $(TSAN_CTEST_ARGS)

fuzz: deps
	$(SANITIZE_CONFIGURE)
	cmake --build build-sanitize -j $(JOBS)
	scripts/run-fuzzers build-sanitize/fuzz $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
