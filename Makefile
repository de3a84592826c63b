# make demo: the end-to-end demo; make test: every test. Both install the
# Debian packages they need when they are missing (run as root on a fresh
# machine).
SHELL := /bin/bash
.DEFAULT_GOAL := help

DEB_BUILD := cmake ninja-build g++ googletest libgtest-dev libgmock-dev clang-format
DEB_FUZZ := clang libclang-rt-14-dev
DEB_BENCH := python3-serial
DEB_WINDOWS := mingw-w64 mingw-w64-tools wine wine64 wine64-tools xvfb xauth imagemagick
DEB_PACKAGE := wixl msitools osslsigncode openssl
JOBS ?= $(shell nproc)
# Seconds each fuzz target runs: briefly inside `make test`, for minutes in `make fuzz`.
FUZZ_TEST_SECONDS ?= 3
FUZZ_SECONDS ?= 300
# The Wine loop: sessions on the standard control object, each within its bound (s).
RUNS ?= 30
WINE_LOOP_BOUND ?= 120

# The soak (make soak): seconds under Wine per width, seconds natively, the
# seed (empty: a random one, printed) and the widths (x64, x86).
SOAK_SECONDS ?= 300
SOAK_NATIVE_SECONDS ?= 60
SOAK_SEED ?=
SOAK_WIDTHS ?= x64 x86

# Empty where this machine executes 32-bit programs; else why not, in its
# own words (tools/can-run-32bit.sh; QL_NO_32BIT=1 forces "cannot"). There
# wine32:i386 is not installed, and every 32-bit step is reported as not run.
NO_32BIT := $(shell reason=$$(tools/can-run-32bit.sh 2>&1) || echo "$$reason")
# What make test ran, step by step, for tools/test-summary.sh.
LOGS := build/test-logs

.PHONY: check-format format help deps deps-native deps-wine deps-package native asan fuzz-build win64 win32 package test test-logs test-native test-asan test-fuzz test-wine test-package test-summary demo demo-windows bench fuzz wine-loop soak clean

help:
	@echo "make demo          run the end-to-end demo (service object against the scale simulator)"
	@echo "make test          build everything (native, sanitizers, Windows x64 and x86) and run every test"
	@echo "make demo-windows  run the demo against the x64 DLL under Wine (WIDTH=32: the x86 DLL)"
	@echo "make package       build the Windows Installer packages into build/package"
	@echo "                   (signed when SIGN_CERT and SIGN_KEY, or SIGN_PKCS12, name a certificate)"
	@echo "make bench         run the benchmarks"
	@echo "make format        lay out every C++ file as .clang-format says (make test checks it)"
	@echo "make fuzz          run every fuzz target for FUZZ_SECONDS (default 300) each"
	@echo "make wine-loop     run the standard-control-object session under Wine RUNS (default 30) times"
	@echo "make soak          random operations and faults for SOAK_SECONDS (default 300) under"
	@echo "                   Wine on SOAK_WIDTHS (default x64 x86), natively first; SOAK_SEED replays"

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  if [ "$$(id -u)" != 0 ]; then echo "missing packages: $$missing (run as root or install them)"; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi
endef

# The 32-bit half of Debian's Wine, from the i386 architecture (added, and
# the package lists updated, only when it is missing). With both halves Wine
# behaves as 64-bit Windows with WoW64 (two registry views); prefixes made
# with WINEARCH=win32 behave as 32-bit Windows.
define install_wine32
	@dpkg-query -W -f='$${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' || { \
	  echo "Installing: wine32:i386"; \
	  if [ "$$(id -u)" != 0 ]; then echo "missing package: wine32:i386 (run as root or install it)"; exit 1; fi; \
	  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null; \
	}
endef

deps-native:
	$(call install_missing,$(DEB_BUILD))

deps: deps-native
	$(call install_missing,$(DEB_WINDOWS))

# Everything that runs Wine: both halves of it where the machine executes
# 32-bit programs, else the 64-bit half alone. An installed wine32 that
# cannot run is harmless: every 64-bit step names the 64-bit loader.
deps-wine: deps
ifeq ($(NO_32BIT),)
	$(call install_wine32)
else
	@echo "Not installing wine32:i386: $(NO_32BIT). The x86 Wine tests are reported as not run."
endif

deps-package: deps
	$(call install_missing,$(DEB_PACKAGE))

native: deps-native
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

asan: deps-native
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

fuzz-build: deps-native
	$(call install_missing,$(DEB_FUZZ))
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

win64: deps native
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)

win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

# Each step keeps its output in $(LOGS) for the summary; make test starts
# them afresh, so that no earlier run's figures are shown as this one's.
test-logs:
	@rm -rf $(LOGS)
	@mkdir -p $(LOGS)

test-native: native
	@mkdir -p $(LOGS)
	set -o pipefail; ctest --preset native -j $(JOBS) 2>&1 | tee $(LOGS)/native.log

test-asan: asan
	@mkdir -p $(LOGS)
	set -o pipefail; ctest --preset asan -j $(JOBS) 2>&1 | tee $(LOGS)/asan.log

test-fuzz: fuzz-build
	@mkdir -p $(LOGS)
	set -o pipefail; fuzz/run-fuzz.sh build/fuzz $(FUZZ_TEST_SECONDS) 2>&1 | tee $(LOGS)/fuzz.log

# The packages need both Windows builds. SIGN_CERT and SIGN_KEY, or
# SIGN_PKCS12 (and SIGN_PASSWORD), in the environment sign every binary and
# both packages (package/build-package.sh); without them they are unsigned.
# Their tests (label "package": the
# x64 package on 64-bit Windows, the x86 one on 32-bit Windows) run apart
# from the other Wine tests, after the packages are built.
package: deps-package win64 win32
	@mkdir -p $(LOGS)
	set -o pipefail; package/build-package.sh --build build 2>&1 | tee $(LOGS)/package-build.log

# The two widths' runs, shown x64 first; where 32-bit programs cannot run,
# the x86 run (all skipped) is shown first, so that a log read from its end
# ends with the run that executed tests.
BY_WIDTH = $(if $(NO_32BIT),$(2) $(1),$(1) $(2))

# Every Wine suite for each width: the x64 build as 64-bit programs, the x86
# build as 32-bit programs beside them (64-bit prefixes, WoW64). The trees
# share nothing under Wine, so their runs go side by side. Where 32-bit
# programs cannot run, the x86 tree still runs its file checks, and its
# Wine tests end at once as skipped, each with the reason.
test-wine: deps-wine native win64 win32
	@mkdir -p $(LOGS)
	@[ -z "$(NO_32BIT)" ] || echo "Wine x86: not run: $(NO_32BIT)"
	tests/wine/side-by-side.sh $(call BY_WIDTH,\
	  "set -o pipefail; ctest --preset win64 -LE package 2>&1 | tee $(LOGS)/wine-x64.log",\
	  "set -o pipefail; ctest --preset win32 -LE package 2>&1 | tee $(LOGS)/wine-x86.log")

# Verbose: the package tests' own lines (checks, halves not run) go to the log.
test-package: deps-wine package
	@mkdir -p $(LOGS)
	@[ -z "$(NO_32BIT)" ] || echo "Packages: the x86 package and the x64 package's 32-bit half not run: $(NO_32BIT)"
	tests/wine/side-by-side.sh $(call BY_WIDTH,\
	  "set -o pipefail; ctest --preset win64 -L package -V 2>&1 | tee $(LOGS)/package-x64.log",\
	  "set -o pipefail; ctest --preset win32 -L package -V 2>&1 | tee $(LOGS)/package-x86.log")

# One block: what ran, what passed, what was not run and why.
test-summary:
	@tools/test-summary.sh $(LOGS)

# Every C++ file as .clang-format lays it out; `make format` rewrites them.
check-format: deps-native
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

format: deps-native
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

test: test-logs check-format test-native test-asan test-fuzz test-wine test-package
	@tools/test-summary.sh $(LOGS)

demo: native
	demo/run-demo.sh build/native/bin

# WIDTH=32 runs the x86 build, as a 32-bit program on 64-bit Windows.
WIDTH ?= 64
DEMO_WINDOWS_NOT_RUN := $(if $(filter 32,$(WIDTH)),$(NO_32BIT))
demo-windows: $(if $(DEMO_WINDOWS_NOT_RUN),,deps-wine native win$(WIDTH))
ifeq ($(DEMO_WINDOWS_NOT_RUN),)
	service/com/run-demo-windows.sh build/win$(WIDTH)
else
	@echo "make demo-windows WIDTH=32: not run: $(DEMO_WINDOWS_NOT_RUN). The x64 DLL's demo: make demo-windows"
endif

# The libFuzzer targets, then the late-bound argument target under Wine in
# each width (make test runs it briefly among the Wine tests).
fuzz: fuzz-build deps-wine native win64 win32
	fuzz/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)
	@[ -z "$(NO_32BIT)" ] || echo "fuzz_dispatch_args: the x86 DLL not run: $(NO_32BIT)"
	QL_FUZZ_SECONDS=$(FUZZ_SECONDS) tests/wine/side-by-side.sh \
	  "ctest --preset win64 -R '^fuzz_dispatch_args$$' --output-on-failure" \
	  "ctest --preset win32 -R '^fuzz_dispatch_args$$' --output-on-failure"

# bench_read writes the results file, bench_statistics adds what counting
# costs a read; the figures through COM under Wine (the
# x64 and the x86 control object, each in front of the DLL of its width) are
# appended.
bench: deps-wine native win64 win32
	$(call install_missing,$(DEB_BENCH))
	mkdir -p build/bench
	build/native/bin/bench_read --out build/bench/results.txt
	cd build/bench && ../native/bin/bench_statistics --out results.txt
	bench/win/run-bench-com-rss.sh --build build --width 64 --out build/bench/results.txt
ifeq ($(NO_32BIT),)
	bench/win/run-bench-com-rss.sh --build build --width 32 --out build/bench/results.txt
else
	@echo "bench: the x86 figure through COM not measured: $(NO_32BIT)" | tee -a build/bench/results.txt
endif
	@echo "Figures written to build/bench/results.txt"

# Not part of make test: RUNS sessions take minutes. Figures and the logs of
# failed runs go to build/win64/wine-loop/.
wine-loop: deps-wine win64
	tests/wine-com/run-cco-loop.sh --build build/win64 --runs $(RUNS) --bound $(WINE_LOOP_BOUND)

# Minutes of random operations and faults, outside `make test`; only the
# programs it runs are built.
SOAK_RUN_WIDTHS := $(if $(NO_32BIT),$(filter-out x86,$(SOAK_WIDTHS)),$(SOAK_WIDTHS))
soak: deps-wine
	@[ -z "$(NO_32BIT)" ] || [ -z "$(filter x86,$(SOAK_WIDTHS))" ] || echo "soak: x86 under Wine not run: $(NO_32BIT)"
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS) --target qlscale-sim ql_native_soak
	$(if $(filter x64,$(SOAK_RUN_WIDTHS)),cmake --preset win64 >/dev/null)
	$(if $(filter x64,$(SOAK_RUN_WIDTHS)),cmake --build --preset win64 -j $(JOBS) --target QLBalanceSvc ql_wine_cco_test)
	$(if $(filter x86,$(SOAK_RUN_WIDTHS)),cmake --preset win32 >/dev/null)
	$(if $(filter x86,$(SOAK_RUN_WIDTHS)),cmake --build --preset win32 -j $(JOBS) --target QLBalanceSvc ql_wine_cco_test)
	tests/soak/run-soak.sh --build build --seconds $(SOAK_SECONDS) \
	  --native-seconds $(SOAK_NATIVE_SECONDS) $(if $(SOAK_SEED),--seed $(SOAK_SEED)) \
	  $(foreach w,$(SOAK_RUN_WIDTHS),--width $(w))

clean:
	rm -rf build
