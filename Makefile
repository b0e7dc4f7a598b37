# The two commands of the README and their helpers.
#   make demo   a game session against the reference high-score service, in the Windows build
#               under Wine
#   make test   install what is missing, build the presets (native, asan, tsan for the transfer
#               worker and the shared texts, win32, win64), run every test. On a machine that
#               cannot run 32-bit programs the win32 tests that need Wine are reported as
#               skipped; win64 runs there.
#   make build  build the presets without testing
#   make bench  build and run the benchmarks, then count their main operations' instructions
#               under callgrind
#   make fuzz   build and run the libFuzzer harnesses
#   make package  the service as a Debian package (build/native/hiscore-server_*.deb), built with CPack
PRESETS := native asan tsan win32 win64

.PHONY: demo test build bench fuzz fuzz-smoke package build-fuzz bootstrap configure $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

# The fuzz smoke run goes first, so that the run ends with CTest's summary line.
test: bootstrap build fuzz-smoke $(addprefix test-,$(PRESETS))

build: $(addprefix build-,$(PRESETS))

bootstrap:
	scripts/bootstrap

$(addprefix build-,$(PRESETS)): build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $*

$(addprefix test-,$(PRESETS)): test-%: build-%
	@if [ $* = win32 ] && ! why=$$(scripts/runs-i386); then \
	  echo "win32: its Wine tests are skipped: 32-bit Wine cannot run here: $$why"; fi
	ctest --preset $*

# The Windows tests run under Wine, which needs the native build's fixtures and service.
test-win32 test-win64: build-native

# The 32-bit product under Wine where this machine runs 32-bit programs, else the 64-bit build.
demo: bootstrap build-native
	@if scripts/runs-i386 >/dev/null; then $(MAKE) --no-print-directory build-win32; \
	else $(MAKE) --no-print-directory build-win64; fi
	scripts/demo

# The fuzzers: `make fuzz` runs each for FUZZ_SECONDS (default 600); `make test` runs each for
# 30 seconds as a smoke check.
FUZZ_SECONDS ?= 600
build-fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

fuzz: bootstrap build-fuzz
	scripts/fuzz $(FUZZ_SECONDS)

fuzz-smoke: build-fuzz
	scripts/fuzz 30

bench: bootstrap build-native
	@for b in build/native/bench/*_bench build/native/bench/service_load; do echo "== $$b"; $$b || exit 1; done
	@bench/instruction-counts
	@echo "== bench/operator-kit"; bench/operator-kit

# Only the service is built for its package; cpack takes it from the native build tree.
package:
	cmake --preset native >/dev/null
	cmake --build --preset native --target hiscore-server
	cd build/native && cpack -G DEB
