# Selvane: `make run` and `make test` do all the set-up themselves on a fresh Debian 12 machine.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
WASM_BUILD ?= build-wasm
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
export NODE_PATH := /usr/share/nodejs

APT_PACKAGES := g++ cmake make pkg-config libgtest-dev libbenchmark-dev libbrotli-dev libfmt-dev \
  nlohmann-json3-dev libwebkit2gtk-4.1-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core emscripten \
  chromium clang imagemagick curl fonts-noto-color-emoji x11-utils

.PHONY: all deps apt npm wasm web native build test test-engine test-fuzz fuzz test-web test-e2e test-host run bench clean accuracy

all: build

deps: apt npm

apt:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if ! command -v node >/dev/null; then missing="$$missing nodejs npm"; fi; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

npm: node_modules/.package-lock.json

node_modules/.package-lock.json: package.json package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

wasm: deps
	emcmake cmake -S . -B $(WASM_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(WASM_BUILD) -j $(JOBS)

web: wasm
	node tools/build-web.mjs

native: web
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(EXTRA_CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build: native

test: build
	$(MAKE) --no-print-directory test-engine test-fuzz test-web test-e2e test-host

test-engine:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Coverage-guided fuzzing of the session file reader (clang's libFuzzer with ASan and UBSan); make test runs it briefly.
# It starts from the small files of engine/import/vkx-seeds (every record kind, old and new versions, odd values);
# what it finds goes to the build folder.
FUZZ_SECONDS ?= 20
$(BUILD)/vkx_fuzz: engine/import/vkx.cpp engine/import/vkx.h engine/import/vkx_fuzz.cpp
	@mkdir -p $(BUILD)
	clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
	  engine/import/vkx.cpp engine/import/vkx_fuzz.cpp -o $@

fuzz test-fuzz: $(BUILD)/vkx_fuzz
	@mkdir -p $(BUILD)/vkx-corpus
	set -o pipefail; $(BUILD)/vkx_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -print_final_stats=1 $(BUILD)/vkx-corpus engine/import/vkx-seeds 2>&1 | tail -n 12

# The page's readers of race files, tracker sessions and report workbooks fed generated hostile inputs; make test
# runs a few dozen per reader (in test-web), make fuzz this many (SELVANE_PROPERTY_SEED repeats a run).
PROPERTY_RUNS ?= 2000
fuzz: fuzz-readers
.PHONY: fuzz-readers
fuzz-readers:
	SELVANE_PROPERTY_RUNS=$(PROPERTY_RUNS) npx vitest run web/import/hostile-files.test.ts

test-web:
	npx tsc --noEmit -p .
	npx vitest run

test-e2e:
	npx vitest run --config vitest.e2e.config.mts

test-host:
	tests/host/smoke.sh $(BUILD)

# The demo window takes its imagery from the tile stand-in that run-demo.sh starts.
run: export SELVANE_IMAGERY_ORIGIN ?= http://127.0.0.1:$(or $(TILE_PORT),8788)
run: build
	tools/run-demo.sh $(BUILD)

# The stand-ins alone (make run starts both itself).
.PHONY: standin tiles
standin: build
	SELVANE_REGATTA_GEN=$(BUILD)/tools/regatta-gen/regatta-gen node tools/telemetry-standin/cli.mjs --demo --log
tiles:
	node tools/tile-standin/cli.mjs

# The whole scenario matrix against the generator's truth (ACCURACY_SEEDS, ACCURACY_CELLS), in ACCURACY_JOBS parts
# side by side; the table goes to build/accuracy.md. The stand-in's cache of generated events starts empty each run:
# the matrix's events from an older generator would only push this run's out of the cache's 4 GB.
ACCURACY_JOBS ?= 2
accuracy: build
	rm -rf $(BUILD)/accuracy-parts $(BUILD)/standin-events
	for k in $$(seq 1 $(ACCURACY_JOBS)); do ACCURACY_PART=$$k/$(ACCURACY_JOBS) \
	  npx vitest run --config vitest.accuracy.config.mts >/dev/null & done; wait
	ACCURACY_MERGE=1 npx vitest run --config vitest.accuracy.config.mts
	$(MAKE) --no-print-directory accuracy-fleet

# The fleet engine natively, its tests' seeds apart from those they were never written on: seeds 100-119, fleets of
# 20 and the combined cells (everything at once); appended to build/accuracy.md.
FLEET_ACCURACY = $(BUILD)/tools/fleet-course-accuracy/fleet-course-accuracy --jobs $(JOBS)
.PHONY: accuracy-fleet
accuracy-fleet:
	{ printf '\nFleet engine, seeds 1-10 (its tests were written on them), 10 boats:\n\n'; $(FLEET_ACCURACY) --seeds 10; \
	  printf '\nFleet engine, held out: seeds 100-119, 10 boats:\n\n'; $(FLEET_ACCURACY) --from 100 --seeds 20; \
	  printf '\nFleet engine, held out: seeds 100-104, 20 boats:\n\n'; $(FLEET_ACCURACY) --from 100 --seeds 5 --boats 20; \
	  printf '\nFleet engine, held out: the combined cells, seeds 100-109:\n\n'; $(FLEET_ACCURACY) --combined --from 100 --seeds 10; \
	} | tee -a $(BUILD)/accuracy.md

bench: build
	@if [ -x $(BUILD)/engine/bench/engine_bench ]; then $(BUILD)/engine/bench/engine_bench; fi
	@if ls web/bench/*.bench.ts >/dev/null 2>&1; then npx vitest bench --run --dir web/bench; fi

clean:
	rm -rf $(BUILD) $(WASM_BUILD) dist
