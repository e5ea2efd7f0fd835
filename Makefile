# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: all setup build debug asan run test test-release test-asan bench fuzz format clean

all: build

setup:
	@scripts/setup

build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release

debug: setup
	cmake --preset debug >/dev/null
	cmake --build --preset debug

asan: setup
	cmake --preset asan-ubsan >/dev/null
	cmake --build --preset asan-ubsan

# Serves the bundled example site on port 5000.
run: build
	cd example && exec ../build/release/porch

test: test-release test-asan

test-release: build
	ctest --preset release

test-asan: asan
	ctest --preset asan-ubsan

bench: setup
	@scripts/setup --bench
	cmake --preset release >/dev/null
	cmake --build --preset release
	bench/run

fuzz:
	@scripts/setup --fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
