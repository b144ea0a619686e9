# Everything a newcomer runs: `make demo` and `make test` (`make check` is the fast loop). They
# install missing packages first.
# JOBS (default: the cores, up to 4) is passed on to the scripts.
JOBS ?= $(shell bash -c '. scripts/lib.sh && quorlin_jobs')
export JOBS
CMAKE_FLAGS ?=

.PHONY: all deps build-qt6 build-qt5 demo check test test-qt6 test-qt5 test-i386 test-asan \
	test-tsan test-windows fuzz-smoke fuzz bench soak soak-ci clean

all: build-qt6

# What the two builds and their tests need; the scripts install what they need themselves.
deps:
	@scripts/install-deps.sh build qt5 tools test

# cmake decides what is out of date, so these always run it.
build-qt6 build-qt5: build-qt%: deps
	cmake -S . -B $@ -DQUORLIN_QT_MAJOR=$* $(CMAKE_FLAGS)
	cmake --build $@ -j $(JOBS) -- --no-print-directory

test-qt6 test-qt5: test-qt%: build-qt%
	cd build-qt$* && ctest --output-on-failure -j $(JOBS)

# The fast loop: the Qt 6 build and its unit tests, the library's and the tools' parts.
check: build-qt6
	cd build-qt6 && ctest -L unit --output-on-failure -j $(JOBS)

# The library and unit tests for 32-bit x86, the host runtime's word size (build-i386).
test-i386:
	@scripts/test-i386.sh

# The sanitizer and fuzz steps build their own trees (build-asan, build-tsan, build-fuzz).
test-asan:
	@scripts/test-sanitized.sh address

test-tsan:
	@scripts/test-sanitized.sh thread

fuzz-smoke:
	@scripts/fuzz.sh smoke

# Every source of the Qt 6 build compiled for Windows, syntax only (docs/windows.md).
test-windows: build-qt6
	@scripts/check-windows.sh build-qt6

# A minute of lost and damaged requests and late answers, once: the soak checker must hold.
soak-ci: build-qt6
	@scripts/soak.sh --no-build --profile requests 60 build-qt6

test: test-qt6 test-qt5 test-i386 test-asan test-tsan fuzz-smoke test-windows soak-ci

FUZZ_SECONDS ?= 300
fuzz:
	@scripts/fuzz.sh run $(FUZZ_SECONDS)

bench:
	@scripts/bench.sh

# The demo builds and installs only what it runs: the library and the two programs, in a tree of
# its own without the tests.
demo:
	@scripts/install-deps.sh build tools
	cmake -S . -B build-demo -DQUORLIN_QT_MAJOR=6 -DQUORLIN_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-demo -j $(JOBS) --target Quorlin quorlin-host quorlin-sim -- --no-print-directory
	@scripts/demo.sh build-demo

SOAK_SECONDS ?= 60
SOAK_PROFILE ?= replies
soak: build-qt6
	@scripts/soak.sh --profile $(SOAK_PROFILE) $(SOAK_SECONDS) build-qt6

clean:
	rm -rf build-*
