# The two Quick start commands: `make run` and `make test`.
# Both install what is missing from packages.txt, configure, build, then run.
# `make test` runs every test twice: in the plain build, and in a second build
# under AddressSanitizer and UndefinedBehaviorSanitizer (SANITIZE=0 skips it).
# `make test CXX=clang++` does the same with clang, in directories of its own.
# `make fuzz` runs each fuzz target for FUZZ_SECONDS (clang, libFuzzer).

# The default compiler builds in build/; another one in build-COMPILER/.
ifeq ($(origin CXX),default)
CXX := g++
endif
ifeq ($(notdir $(CXX)),g++)
BUILD_DIR ?= build
else
BUILD_DIR ?= build-$(notdir $(CXX))
endif
SANITIZE_DIR ?= $(BUILD_DIR)-asan
SANITIZE ?= 1
SANITIZER_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(notdir $(wildcard fuzz/corpus/*))
# BUILD_TYPE=Debug (say) overrides the presets' Release at the first configure.
BUILD_TYPE ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES := $(shell sed -e 's/\#.*//' packages.txt)

.PHONY: all deps configure build sanitize-build run test fuzz bench bench-player bench-plan format clean install deb

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi; \
	  echo "Installing missing Debian packages:$$missing"; \
	  $$sudo apt-get update -qq && $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

# The three builds are the configure presets of CMakePresets.json (plain,
# sanitize, fuzz), each in its directory above. The compiler reaches CMake as
# its own CXX variable, read at the first configure (the fuzz preset names
# clang++); CI=true in the environment makes warnings errors.
preset = cmake --preset $(1)$(if $(BUILD_TYPE), -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)) -B "$(2)"

$(BUILD_DIR)/CMakeCache.txt: | deps
	CXX="$(CXX)" $(call preset,plain,$(BUILD_DIR))

$(SANITIZE_DIR)/CMakeCache.txt: | deps
	CXX="$(CXX)" $(call preset,sanitize,$(SANITIZE_DIR))

$(FUZZ_DIR)/CMakeCache.txt: | deps
	$(call preset,fuzz,$(FUZZ_DIR))

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/bin/player

sanitize-build: $(SANITIZE_DIR)/CMakeCache.txt
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

test: build $(if $(filter 1,$(SANITIZE)),sanitize-build)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
ifeq ($(SANITIZE),1)
	$(SANITIZER_ENV) ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)
endif

# Each target starts from its seed corpus (fuzz/corpus/NAME, read only) and
# keeps what it finds in $(FUZZ_DIR)/corpus/NAME; a finding stops the run.
fuzz: $(FUZZ_DIR)/CMakeCache.txt
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz-,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do \
	  echo "== fuzz-$$t for $(FUZZ_SECONDS) s"; \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/findings; \
	  $(FUZZ_DIR)/bin/fuzz-$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/findings/$$t- $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t \
	    || exit 1; \
	done

# Installs the programs, manual pages, session files and documentation under
# PREFIX (DESTDIR is honoured for staged installs).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

# The Debian package, in $(BUILD_DIR).
deb: build
	cd $(BUILD_DIR) && cpack -G DEB

# The charts of the built-in programs and of the README's example, in docs/.
CHARTS := sessions/delta-force sessions/quick-theta sessions/plastik docs/wind-down docs/gamma-40

.PHONY: charts
charts: build
	for c in $(CHARTS); do \
	  ./$(BUILD_DIR)/bin/pulsarion-chart $$c.session -o docs/$$(basename $$c).svg || exit 1; \
	done

# Benchmarks (they report, they assert nothing): the flash timing on this
# machine (BENCH="--load" adds a table with every core busy, BENCH="--seconds 2"
# runs shorter), then an hour of sound rendered beside FFmpeg's rendering of
# the same .sbg file (RENDER_BENCH="--rounds 5" for more runs of each).
BENCH ?=
RENDER_BENCH ?=
bench: build
	./$(BUILD_DIR)/bin/strobe-bench $(BENCH)
	./$(BUILD_DIR)/bin/render-bench $(RENDER_BENCH)

bench-player: build
	./$(BUILD_DIR)/bin/player-bench $(BENCH)

# What planning a session costs where users wait (BENCH="--quick" runs shorter).
bench-plan: build
	./$(BUILD_DIR)/bin/plan-bench $(BENCH)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
