# Drives CMake: every build and test goes through the presets.
PRESETS := default asan mingw

.PHONY: all build run test package clean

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

# The Debian package, build/default/biocompat_VERSION_amd64.deb.
package:
	tools/ensure-packages
	cmake --preset default
	cmake --build --preset default
	cmake --build --preset default --target package

clean:
	rm -rf build
