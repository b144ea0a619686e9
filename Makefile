# Everything a newcomer runs: `make demo` and `make test`. Both install missing packages first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps demo test test-qt6 test-qt5 test-asan test-tsan fuzz-smoke fuzz bench soak clean

all: build-qt6/.built

deps:
	@scripts/install-deps.sh build qt5 tools test

build-qt6/.built: deps FORCE
	cmake -S . -B build-qt6 -DQUORLIN_QT_MAJOR=6 $(CMAKE_FLAGS) >/dev/null
	cmake --build build-qt6 -j $(JOBS) -- --no-print-directory
	@touch $@

build-qt5/.built: deps FORCE
	cmake -S . -B build-qt5 -DQUORLIN_QT_MAJOR=5 $(CMAKE_FLAGS) >/dev/null
	cmake --build build-qt5 -j $(JOBS) -- --no-print-directory
	@touch $@

test-qt6: build-qt6/.built
	cd build-qt6 && ctest --output-on-failure -j $(JOBS)

test-qt5: build-qt5/.built
	cd build-qt5 && ctest --output-on-failure -j $(JOBS)

# The sanitizer and fuzz steps build their own trees (build-asan, build-tsan, build-fuzz).
test-asan: deps
	@scripts/test-sanitized.sh address

test-tsan: deps
	@scripts/test-sanitized.sh thread

fuzz-smoke: deps
	@scripts/fuzz.sh smoke

test: test-qt6 test-qt5 test-asan test-tsan fuzz-smoke

FUZZ_SECONDS ?= 300
fuzz: deps
	@scripts/fuzz.sh run $(FUZZ_SECONDS)

bench: deps
	@scripts/bench.sh

demo: build-qt6/.built
	@scripts/demo.sh build-qt6

SOAK_SECONDS ?= 60
soak: build-qt6/.built
	@scripts/soak.sh $(SOAK_SECONDS) build-qt6

clean:
	rm -rf build-*

FORCE:
