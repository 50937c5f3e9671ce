BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: setup build test test-tsan test-workflow demo install clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Snakemake workflow through a cluster profile (a minute or two: Snakemake
# polls cluster jobs slowly). `make test` runs the workflow locally.
# The worker threads under ThreadSanitizer: the threaded xo tests and the
# golden outputs at several --threads values, in a build of their own.
test-tsan: setup
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEIOSCAN_TSAN=ON >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target meioscan_thread_tests
	@cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./meioscan_thread_tests

test-workflow: build
	@MEIOSCAN_BIN=$(abspath $(BUILD))/meioscan MEIOSCAN_SIM_BIN=$(abspath $(BUILD))/meioscan-sim \
	  MEIOSCAN_LINKPHASE_BIN=$(abspath $(BUILD))/meioscan-linkphase \
	  MEIOSCAN_TEST_WORK=$(abspath $(BUILD))/test-work /usr/bin/python3 tests/workflow/test_workflow_cluster.py

# bin/meioscan and its companions, share/meioscan/{tools,workflow}, share/doc/meioscan.
install: build
	@cmake --install $(BUILD) --prefix $(abspath $(PREFIX))

demo: build
	@scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD)
