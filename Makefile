# Drives CMake: every build and test goes through the presets. make test
# runs each preset's tests while the next one builds, so the presets with
# the longest tests come first and the fuzz runs, which are short, last.
PRESETS := default asan mingw fuzz
# Seconds each fuzz target runs under make fuzz (make test runs them briefly).
TIME ?= 600
# The Debian root that the package's test boots in a container.
CONTAINER_ROOT ?= $(CURDIR)/build/container-root

.PHONY: all build run test bench fuzz package format clean

all: build

build:
	cmake --preset default
	cmake --build --preset default

# Builds only the console host and the plug-in it loads, then starts it;
# the build says nothing unless it fails.
run:
	@tools/ensure-packages run
	@tools/quietly cmake --preset default
	@tools/quietly cmake --build --preset default --target biocompat-console
	@./build/default/hosts/console/biocompat-console

# Every preset, and no test skipped for a reason README.md does not name.
# Each preset's tests run while the next preset builds (tools/test-presets).
# A preset that fails does not stop the others: every failure is listed at
# the end, and then make fails.
test:
	tools/ensure-packages test
	tools/container-root $(CONTAINER_ROOT)
	BIOCOMPAT_CONTAINER_ROOT=$(CONTAINER_ROOT) tools/test-presets $(PRESETS)

# Timings and pacing against their targets, in the Release build, and the
# bot beside its peers; SIDE_BY_SIDE='--idle-seconds 10 --outage-seconds 10'
# makes that part a quick check.
SIDE_BY_SIDE ?=
bench:
	tools/ensure-packages bench
	cmake --preset bench
	cmake --build --preset bench
	bench/run-benchmarks build/bench $(SIDE_BY_SIDE)

# All fuzz targets at once, each for TIME seconds, from the seeds and the
# corpus grown so far in build/fuzz/fuzz/corpus.
fuzz:
	tools/ensure-packages test
	cmake --preset fuzz
	cmake --build --preset fuzz
	BIOCOMPAT_FUZZ_SECONDS=$(TIME) ctest --preset fuzz --parallel 4 --timeout $$(( $(TIME) + 300 ))

# The Debian package, build/default/biocompat_VERSION_amd64.deb.
package:
	tools/ensure-packages package
	cmake --preset default
	cmake --build --preset default
	cmake --build --preset default --target package

# Every C and C++ source of ours in place, as .clang-format says; make test
# fails on a file that differs.
format:
	tools/format

clean:
	rm -rf build
