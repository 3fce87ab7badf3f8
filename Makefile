# Drives CMake: every build and test goes through the presets.
PRESETS := default asan

.PHONY: all build run test bench clean

all: build

build:
	cmake --preset default
	cmake --build --preset default

run: build
	./build/default/hosts/console/biocompat-console

test:
	tools/ensure-packages
	set -e; for preset in $(PRESETS); do \
	  cmake --preset $$preset; \
	  cmake --build --preset $$preset; \
	  ctest --preset $$preset; \
	done

# Timings and pacing against their targets, in the Release build.
bench:
	tools/ensure-packages
	cmake --preset bench
	cmake --build --preset bench
	bench/run-benchmarks build/bench

clean:
	rm -rf build
