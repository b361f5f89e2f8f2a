# The suite's two commands: `make test` and `make demo`.
# Both set the machine up (idempotent), configure, build and run.
JOBS      ?= $(shell nproc)
WIN_BUILD := build/win
NAT_BUILD := build/native
W32_BUILD := build/win32
CTEST_J   ?= $(JOBS)

.PHONY: all setup build build-win build-win32 build-win32-all build-native test test-win test-win32 test-native demo demo-in stress fuzz-long clean

all: build

setup:
	@scripts/bootstrap.sh

$(WIN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The shipping 32-bit files; their tests run under 32-bit Wine wherever the
# machine executes 32-bit code (scripts/probe-win32.sh finds out).
$(W32_BUILD)/CMakeCache.txt:
	cmake -S . -B $(W32_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release

$(NAT_BUILD)/CMakeCache.txt:
	cmake -S . -B $(NAT_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

build-win: setup $(WIN_BUILD)/CMakeCache.txt
	cmake --build $(WIN_BUILD) -j$(JOBS)

# The eight shipping files; where the machine runs no 32-bit code, these are
# all the 32-bit tree builds (its tests and doubles could not run here).
SHIPPING  := Pelvaro Lindrel Tovenik Kestrow Corvastel Brenvik RLV_Engine OrvaneAntiVirus

build-win32: setup $(W32_BUILD)/CMakeCache.txt
	@if scripts/probe-win32.sh $(W32_BUILD) >/dev/null; then \
	  cmake --build $(W32_BUILD) -j$(JOBS); \
	else \
	  echo "32-bit tree: the shipping files only (this machine runs no 32-bit code)"; \
	  cmake --build $(W32_BUILD) -j$(JOBS) --target $(SHIPPING); \
	fi

# Every target of the 32-bit tree, tests included, whether or not they can run.
build-win32-all: setup $(W32_BUILD)/CMakeCache.txt
	cmake --build $(W32_BUILD) -j$(JOBS)

build-native: setup $(NAT_BUILD)/CMakeCache.txt
	cmake --build $(NAT_BUILD) -j$(JOBS)

build: build-win build-win32 build-native

test-win: build-win
	cd $(WIN_BUILD) && ctest -j$(CTEST_J) --output-on-failure --no-tests=error

# The calling conventions of the 32-bit files' entry points (read from the
# files, so on every machine), then the 32-bit tree's tests under 32-bit Wine
# in win32 prefixes when this machine runs 32-bit code; otherwise one line
# saying why they were left out.
test-win32: build-win32
	scripts/check-win32-exports.sh $(W32_BUILD)
	@if why=$$(scripts/probe-win32.sh $(W32_BUILD)); then \
	  echo "32-bit run: the tests of $(W32_BUILD) under 32-bit Wine"; \
	  cd $(W32_BUILD) && ctest -j$(CTEST_J) --output-on-failure --no-tests=error; \
	else \
	  echo "32-bit run left out: $$why (the 64-bit tree's tests run as before)"; \
	fi

test-native: build-native
	cd $(NAT_BUILD) && ctest -j$(CTEST_J) --output-on-failure --no-tests=error

# The 64-bit tree is built first, on every core. Its tests then run while the
# 32-bit and the native tree build and test beside them (the Windows tests
# leave the cores part idle while they wait on windows, processes and the
# loopback server); those two trees' output follows the 64-bit tests' own, in
# build/test-others.log too. Every tree runs even when another failed, so that
# one tree's failure hides nothing of the others; the summary names what failed.
test: setup
	@mkdir -p build; rm -f build/.rc-win32 build/.rc-native; failed=""; \
	$(MAKE) --no-print-directory build-win || failed="$$failed 64-bit($(WIN_BUILD))"; \
	( { $(MAKE) --no-print-directory test-win32; echo $$? > build/.rc-win32; \
	    $(MAKE) --no-print-directory test-native; echo $$? > build/.rc-native; } \
	  > build/test-others.log 2>&1 ) & others=$$!; \
	if [ -z "$$failed" ]; then \
	  $(MAKE) --no-print-directory test-win || failed="$$failed 64-bit($(WIN_BUILD))"; \
	fi; \
	wait $$others; \
	echo "---- the 32-bit and the native tree (built and tested beside the 64-bit tests)"; \
	cat build/test-others.log; \
	[ "$$(cat build/.rc-win32 2>/dev/null)" = 0 ] || failed="$$failed 32-bit($(W32_BUILD))"; \
	[ "$$(cat build/.rc-native 2>/dev/null)" = 0 ] || failed="$$failed native($(NAT_BUILD))"; \
	if [ -n "$$failed" ]; then echo "make test: failed:$$failed"; exit 1; fi; \
	echo "make test: every tree passed"

# The updater's start and stop, scans through the engine wrapper as the host's
# content filter does them, the settings sheet's pages, the plug-in's verdicts,
# the product update road through the launcher, two definitions updates
# (through the wizard, and quiet with the content filter running), and the tray
# applet with the log viewer it starts in the desktop's tray: with the shipping
# 32-bit files where the machine runs 32-bit code, else with the 64-bit build.
demo: setup
	@$(MAKE) --no-print-directory demo-in \
	  DEMO_TREE=$$(scripts/probe-win32.sh $(W32_BUILD) >/dev/null && echo $(W32_BUILD) || echo $(WIN_BUILD))

DEMO_TREE ?= $(WIN_BUILD)
demo-in: $(if $(filter $(W32_BUILD),$(DEMO_TREE)),build-win32,build-win)
	@if [ "$(DEMO_TREE)" = "$(W32_BUILD)" ]; then \
	  echo "demo: runs the shipping 32-bit files ($(W32_BUILD)) under 32-bit Wine"; \
	else \
	  echo "demo: runs the 64-bit build ($(DEMO_TREE)) under 64-bit Wine; 32-bit files not run: $$(scripts/probe-win32.sh $(W32_BUILD))"; \
	fi
	scripts/demo.sh $(DEMO_TREE)
	scripts/demo-scan.sh $(DEMO_TREE)
	scripts/demo-config.sh $(DEMO_TREE)
	scripts/demo-plugin.sh $(DEMO_TREE)
	scripts/demo-update.sh $(DEMO_TREE)
	scripts/demo-tray.sh $(DEMO_TREE)

# The plug-in's full stress run: 16 host threads x 10,000 messages while the
# list files are replaced, rewritten, truncated, deleted and held locked
# (`make test` runs it with 100 messages per thread).
STRESS_MESSAGES ?= 10000
stress: build-win
	SUITE_BUILD_DIR=$(CURDIR)/$(WIN_BUILD) BRENVIK_STRESS_MESSAGES=$(STRESS_MESSAGES) \
	  bash -c 'time scripts/wine-run.sh $(WIN_BUILD)/bin/brenvik_stress.exe'

# A longer fuzz run of every target: make fuzz-long FUZZ_SECONDS=600
FUZZ_SECONDS ?= 600
fuzz-long: build-native
	scripts/fuzz-all.sh $(NAT_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf build
