# The two commands of the README and their helpers.
#   make test   install what is missing, build native, asan and win32, run every test
#   make build  build the three presets without testing
#   make bench  build and run the benchmarks
PRESETS := native asan win32

.PHONY: test build bench bootstrap configure $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

test: bootstrap build $(addprefix test-,$(PRESETS))

build: $(addprefix build-,$(PRESETS))

bootstrap:
	scripts/bootstrap

$(addprefix build-,$(PRESETS)): build-%:
	cmake --preset $* >/dev/null
	cmake --build --preset $*

$(addprefix test-,$(PRESETS)): test-%: build-%
	ctest --preset $*

bench: bootstrap build-native
	@for b in build/native/bench/*_bench; do echo "== $$b"; $$b || exit 1; done
