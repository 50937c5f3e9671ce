BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

ASAN_BUILD ?= build-asan
# A report of either sanitizer ends the process with a status no run gives
# itself, so a test that expects a failure cannot mistake one for it.
# Memory still held when a run stops (it ends the process there) is no fault:
# leaks are not looked for.
SANITIZE_ENV = ASAN_OPTIONS=exitcode=86:detect_leaks=0:strict_string_checks=1 \
               UBSAN_OPTIONS=exitcode=87:halt_on_error=1:print_stacktrace=1

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 15
FUZZ_PARSERS = matrix phased_table barcodes annotation linkphase
# Refused inputs print their message; libFuzzer keeps its own reports. A
# refused input may leave what it had opened (a stop ends a real run), so
# leaks are not looked for.
FUZZ_OPTIONS = -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
               -close_fd_mask=3 -detect_leaks=0 -print_final_stats=1

.PHONY: setup build test test-tsan test-sanitize fuzz test-workflow demo install clean

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The worker threads under ThreadSanitizer: the threaded xo tests and the
# golden outputs at several --threads values, in a build of their own.
test-tsan: setup
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEIOSCAN_TSAN=ON >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target meioscan_thread_tests
	@cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./meioscan_thread_tests

# The whole ctest suite on an AddressSanitizer + UndefinedBehaviorSanitizer
# build in $(ASAN_BUILD)/ (the end-to-end tests run its binaries), but for
# the setup.* tests, which configure and build a plain copy of their own.
test-sanitize: setup
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DMEIOSCAN_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) -E '^setup\.'

# Each parser's libFuzzer target for $(FUZZ_SECONDS) s from its seed corpus in
# tests/fuzz/corpus/ (new inputs go to $(FUZZ_BUILD)/corpus/), the four at
# once; a crash, a sanitizer report, a hang or an allocation beyond the
# limits fails.
fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEIOSCAN_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@echo "fuzzing $(FUZZ_PARSERS) for $(FUZZ_SECONDS) s each, at once"; \
	for p in $(FUZZ_PARSERS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$p; \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  $(FUZZ_BUILD)/fuzz_$$p $(FUZZ_OPTIONS) -artifact_prefix=$(FUZZ_BUILD)/crash-$$p- \
	    $(FUZZ_BUILD)/corpus/$$p tests/fuzz/corpus/$$p 2>$(FUZZ_BUILD)/fuzz_$$p.log & \
	  eval "pid_$$p=$$!"; \
	done; \
	failed=0; \
	for p in $(FUZZ_PARSERS); do \
	  if eval "wait \$$pid_$$p"; then \
	    echo "$$p: $$(grep -E '^Done' $(FUZZ_BUILD)/fuzz_$$p.log)"; \
	  else \
	    echo "$$p FAILED:"; tail -n 60 $(FUZZ_BUILD)/fuzz_$$p.log; failed=1; \
	  fi; \
	done; \
	exit $$failed

# The Snakemake workflow through a cluster profile (a minute or two: Snakemake
# polls cluster jobs slowly). `make test` runs the workflow locally.
test-workflow: build
	@MEIOSCAN_BIN=$(abspath $(BUILD))/meioscan MEIOSCAN_SIM_BIN=$(abspath $(BUILD))/meioscan-sim \
	  MEIOSCAN_LINKPHASE_BIN=$(abspath $(BUILD))/meioscan-linkphase \
	  MEIOSCAN_PLOIDY_BIN=$(abspath $(BUILD))/meioscan-ploidy \
	  MEIOSCAN_TEST_WORK=$(abspath $(BUILD))/test-work /usr/bin/python3 tests/workflow/test_workflow_cluster.py

# bin/meioscan and its companions, share/meioscan/{tools,workflow}, share/doc/meioscan.
install: build
	@cmake --install $(BUILD) --prefix $(abspath $(PREFIX))

demo: build
	@scripts/demo $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(ASAN_BUILD) $(FUZZ_BUILD)
