# make run   - install what is missing, build, run the demo group unattended, print its log
# make test  - install what is missing, build with sanitizers and warnings as errors, run all tests
BUILD_DIR      ?= build
TEST_BUILD_DIR ?= build-test
BENCH_BUILD_DIR ?= build-bench
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS   ?= 180
# make test runs every fuzz target this long (seeds included), so that make fuzz keeps working.
TEST_FUZZ_SECONDS ?= 20
JOBS           ?= $(shell nproc)

.PHONY: deps build run test bench fuzz fuzz-build fuzz-run pot format clean package

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAK_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo's configuration names its task files by absolute path, so it is written here;
# the stand-in backup program is found on PATH.
DEMO_DIR = $(BUILD_DIR)/demo
run: build
	./$(BUILD_DIR)/tools/democonfig/ak_democonfig examples/demo $(DEMO_DIR)
	rm -f $(DEMO_DIR)/akstarter.log
	PATH="$(CURDIR)/$(BUILD_DIR)/tools/arkivo:$$PATH" ./$(BUILD_DIR)/src/akstarter Demo /force /logmode:1 \
	  /ini:$(CURDIR)/$(DEMO_DIR)/; status=$$?; \
	echo "--- $(DEMO_DIR)/akstarter.log ---"; cat $(DEMO_DIR)/akstarter.log; exit $$status

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DAK_WERROR=ON -DAK_SANITIZE=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) fuzz-build fuzz-run FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

# Each bench prints "goal met" or "goal NOT met" beside its ratios and notes the missed ones here.
BENCH_MISSED = $(BENCH_BUILD_DIR)/goals-missed.txt
bench: deps
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DAK_BUILD_BENCH=ON -DAK_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS)
	rm -f $(BENCH_MISSED)
	for b in $(BENCH_BUILD_DIR)/bench/bench_*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then AK_BENCH_MISSED="$(CURDIR)/$(BENCH_MISSED)" "$$b" || exit 1; fi; \
	done
	@if [ -s $(BENCH_MISSED) ]; then echo "goals NOT met: $$(paste -sd ';' $(BENCH_MISSED) | sed 's/;/; /g')"; \
	else echo "goals NOT met: none"; fi

fuzz: deps
	$(MAKE) fuzz-build fuzz-run

# Only the fuzz targets and what they link, with clang.
fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DAK_FUZZ=ON -DAK_BUILD_GUI=OFF -DAK_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target ak_fuzzers

fuzz-run:
	for f in $(FUZZ_BUILD_DIR)/fuzz/fuzz_*; do \
	  if [ ! -f "$$f" ] || [ ! -x "$$f" ]; then continue; fi; \
	  name=$$(basename $$f); mkdir -p fuzz-corpus/$$name; \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=fuzz-corpus/$$name/ \
	    fuzz-corpus/$$name fuzz/seeds/$$name || exit 1; \
	done

# The Debian package akstarter_<version>_<arch>.deb in $(BUILD_DIR); install it with
# apt install ./$(BUILD_DIR)/akstarter_*.deb
package: build
	cd $(BUILD_DIR) && cpack -G DEB

pot: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAK_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) --target pot

format:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAK_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) --target format

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(BENCH_BUILD_DIR) $(FUZZ_BUILD_DIR)
