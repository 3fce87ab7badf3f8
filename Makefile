# Drives CMake: every build and test goes through the presets.
PRESETS := default asan mingw

.PHONY: all build run test clean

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

clean:
	rm -rf build
