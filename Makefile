# The suite's two commands: `make test` and `make demo`.
# Both set the machine up (idempotent), configure, build and run.
JOBS      ?= $(shell nproc)
WIN_BUILD := build/win
NAT_BUILD := build/native
W32_BUILD := build/win32
CTEST_J   ?= $(JOBS)

.PHONY: all setup build build-win build-win32 build-native test test-win test-native demo fuzz-long clean

all: build

setup:
	@scripts/bootstrap.sh

$(WIN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The shipping 32-bit files: built, not run (this machine runs no 32-bit code).
$(W32_BUILD)/CMakeCache.txt:
	cmake -S . -B $(W32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release

$(NAT_BUILD)/CMakeCache.txt:
	cmake -S . -B $(NAT_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

build-win: setup $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j$(JOBS)

build-win32: setup $(W32_BUILD)/CMakeCache.txt
	cmake --build $(W32_BUILD) -j$(JOBS)

build-native: setup $(NAT_BUILD)/CMakeCache.txt
	cmake --build $(NAT_BUILD) -j$(JOBS)

build: build-win build-win32 build-native

test-win: build-win
	cd $(WIN_BUILD) && ctest -j$(CTEST_J) --output-on-failure

test-native: build-native
	cd $(NAT_BUILD) && ctest -j$(CTEST_J) --output-on-failure

test: test-win test-native build-win32

# The updater's start and stop, scans through the engine wrapper as the host's
# content filter does them, and the settings sheet's pages.
# Then the product update road: a served script, held files, the restart
# through the launcher to the updater.
demo: build-win
	scripts/demo.sh $(WIN_BUILD)
	scripts/demo-scan.sh $(WIN_BUILD)
	scripts/demo-config.sh $(WIN_BUILD)
	scripts/demo-update.sh $(WIN_BUILD)

# A longer fuzz run of every target: make fuzz-long FUZZ_SECONDS=600
FUZZ_SECONDS ?= 600
fuzz-long: build-native
	scripts/fuzz-all.sh $(NAT_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf build
