# Drives CMake: every build and test goes through the presets.
PRESETS := default asan

.PHONY: all build run test clean

all: build

build:
	cmake --preset default
	cmake --build --preset default

# Builds only the console host and the plug-in it loads, then starts it.
run:
	tools/ensure-packages
	cmake --preset default
	cmake --build --preset default --target biocompat-console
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
