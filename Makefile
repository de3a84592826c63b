# make demo: the end-to-end demo; make test: every test. Both install the
# Debian packages they need when they are missing (run as root on a fresh
# machine).
SHELL := /bin/bash
.DEFAULT_GOAL := help

DEB_BUILD := cmake ninja-build g++ googletest libgtest-dev libgmock-dev
DEB_WINDOWS := mingw-w64 mingw-w64-tools wine wine64 wine64-tools xvfb xauth imagemagick
JOBS ?= $(shell nproc)

.PHONY: help deps deps-native native asan win64 win32 test test-native test-asan test-wine demo demo-windows bench clean

help:
	@echo "make demo          run the end-to-end demo (service object against the scale simulator)"
	@echo "make test          build everything (native, sanitizers, Windows x64 and x86) and run every test"
	@echo "make demo-windows  run the demo against the x64 DLL under Wine"
	@echo "make bench         run the benchmarks"

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  if [ "$$(id -u)" != 0 ]; then echo "missing packages: $$missing (run as root or install them)"; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi
endef

deps-native:
	$(call install_missing,$(DEB_BUILD))

deps: deps-native
	$(call install_missing,$(DEB_WINDOWS))

native: deps-native
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

asan: deps-native
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

win64: deps native
	cmake --preset win64 >/dev/null
	cmake --build --preset win64 -j $(JOBS)

win32: deps
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

test-native: native
	ctest --preset native -j $(JOBS)

test-asan: asan
	ctest --preset asan -j $(JOBS)

test-wine: win64
	ctest --preset win64

test: test-native test-asan win32 test-wine
	ctest --test-dir build/win32 --output-on-failure
	@echo "All tests passed (native, sanitizers, Wine); the x86 build compiled, linked and checked."

demo: native
	demo/run-demo.sh build/native/bin

demo-windows: win64
	service/com/run-demo-windows.sh build/win64

bench: native
	@for b in build/native/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
