BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: setup build test test-workflow demo install clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Snakemake workflow through a cluster profile (a minute or two: Snakemake
# polls cluster jobs slowly). `make test` runs the workflow locally.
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
