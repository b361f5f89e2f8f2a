# The suite's two commands: `make test` and `make demo`.
# Both set the machine up (idempotent), configure, build and run.
JOBS      ?= $(shell nproc)
WIN_BUILD := build/win
NAT_BUILD := build/native
W32_BUILD := build/win32
CTEST_J   ?= $(JOBS)

.PHONY: all setup build build-win build-win32 build-win32-all build-native test test-win test-win32 test-native demo demo-in demo-build stress fuzz-long check-runner clean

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

# The eight shipping files alone.
SHIPPING  := Pelvaro Lindrel Tovenik Kestrow Corvastel Brenvik RLV_Engine OrvaneAntiVirus

build-win32: setup $(W32_BUILD)/CMakeCache.txt
	cmake --build $(W32_BUILD) -j$(JOBS) --target $(SHIPPING)

# Every target of the 32-bit tree, tests and doubles included, on every
# machine, whether or not it can run them: a test that does not compile fails
# here, never only where 32-bit code runs.
build-win32-all: setup $(W32_BUILD)/CMakeCache.txt
	cmake --build $(W32_BUILD) -j$(JOBS)

build-native: setup $(NAT_BUILD)/CMakeCache.txt
	cmake --build $(NAT_BUILD) -j$(JOBS)

build: build-win build-win32-all build-native

# The test recipes end in CTest itself (exec), so that make's SIGTERM reaches
# it; the Wine runners of a CTest that ends end their prefixes.
test-win: build-win
	cd $(WIN_BUILD) && exec ctest -j$(CTEST_J) --output-on-failure --no-tests=error

# Every target of the 32-bit tree is built first (on every machine). Then the
# calling conventions of the 32-bit files' entry points (read from the files,
# so on every machine), then the 32-bit tree's tests under 32-bit Wine in
# win32 prefixes when this machine runs 32-bit code; otherwise one line
# saying why they were left out.
test-win32: build-win32-all
	scripts/check-win32-exports.sh $(W32_BUILD)
	@if why=$$(scripts/probe-win32.sh $(W32_BUILD)); then \
	  echo "32-bit run: the tests of $(W32_BUILD) under 32-bit Wine"; \
	  cd $(W32_BUILD) && exec ctest -j$(CTEST_J) --output-on-failure --no-tests=error; \
	else \
	  echo "32-bit run left out: $$why (its tests and doubles were compiled; the 64-bit tree's tests run as before)"; \
	fi

test-native: build-native
	cd $(NAT_BUILD) && exec ctest -j$(CTEST_J) --output-on-failure --no-tests=error

# Every tree, built and tested (scripts/test-trees.sh): the 64-bit tree first,
# then its tests beside the 32-bit and the native tree's build and tests;
# one line at the end names the trees that failed. Its logs go to
# TEST_LOG_DIR. A SIGTERM to make ends every tree's runs as Ctrl-C does.
TEST_LOG_DIR ?= build
test: setup
	@exec scripts/test-trees.sh "$(MAKE)" "$(TEST_LOG_DIR)" "$(WIN_BUILD)" "$(W32_BUILD)" "$(NAT_BUILD)"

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
# What the demo runs: the shipping files and the doubles, programs and
# fixtures its roads use; nothing else of the tree (a test that does not
# compile never stops the demo).
DEMO_TARGETS := $(SHIPPING) ContentFilter HostMainWindow kave8 DORodo corvastel_sheet_demo rasapi_double \
  PluginHost asapsdk UpdateCaller signed_fixtures UpdSdk TrayStandIn tray_viewer_demo update_demo_driver
demo-build: setup $(DEMO_TREE)/CMakeCache.txt
	cmake --build $(DEMO_TREE) -j$(JOBS) --target $(DEMO_TARGETS)

demo-in: demo-build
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

# Every check of the Wine runner and of make test under faults (make test's
# runner_checks runs the short ones): file-size limits while a template is
# made and while a prefix is copied, a SIGTERM while a template is made, a
# program writing the shared files, a damaged template, CTest's limit, a
# SIGTERM to CTest and to make test, a SIGKILL to CTest's and to make test's
# process group. About 4 min on two cores; over 10 on a loaded machine.
check-runner: setup
	scripts/check-runner.sh $(WIN_BUILD)/runner-check-all

# A longer fuzz run of every target: make fuzz-long FUZZ_SECONDS=600
FUZZ_SECONDS ?= 600
fuzz-long: build-native
	scripts/fuzz-all.sh $(NAT_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf build
