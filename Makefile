# Two entry points: `make run` builds and starts the agent, `make test` builds and runs every test.
# `make fuzz` runs every parser's fuzz target for FUZZ_SECONDS each (fuzz/run.sh).
JOBS ?= $(shell nproc)
ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: setup run test tidy format-check tsan bench fuzz format clean

setup:
	@bash scripts/setup.sh

build/release/build.ninja: | setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUSK_TESTS=OFF -DVUSK_BENCH=ON -DVUSK_WERROR=ON

build/test/build.ninja: | setup
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" -DVUSK_SANITIZE=ON -DVUSK_WERROR=ON

# `make run` alone runs a demo on this machine (the fake backend, an S3 emulator and the agent);
# with API=https://... (or -api in ARGS) it runs the agent alone against that backend.
API ?=
run: export API := $(API)
run: export ARGS := $(ARGS)
run: setup build/release/build.ninja
	cmake --build build/release --target vusksrv vusk_fake_backend -j $(JOBS)
	VUSK_BINARY=build/release/vusksrv VUSK_FAKE_BACKEND=build/release/e2e/vusk_fake_backend bash scripts/run.sh

# `make test` also runs clang-tidy on the C++ files changed from main (on main, those the last
# commit or merge brought in; TIDY_BASE=<commit> picks another start; TIDY=off skips it). Only
# the changed files: the whole tree takes half an hour and more on two cores. The folders not yet
# clean are listed in scripts/tidy.sh and skipped. With FORMAT_CHECK=on it fails on a file that
# differs from .clang-format.
# It also compiles the libraries of the folders changed from main (the same start) with
# `make fuzz`'s compiler, clang 16, syntax only, so that code clang refuses fails here first
# (scripts/clang_check.sh; skipped when clang 16 is not installed; CLANG_CHECK=off skips it).
TIDY ?= on
TIDY_BASE ?=
FORMAT_CHECK ?= on
CLANG_CHECK ?= on

test: setup build/test/build.ninja
ifeq ($(FORMAT_CHECK),on)
	@bash scripts/check_format.sh
endif
	cmake --build build/test -j $(JOBS)
ifeq ($(CLANG_CHECK),on)
	@JOBS=$(JOBS) bash scripts/clang_check.sh $(TIDY_BASE)
endif
ifeq ($(TIDY),on)
	@JOBS=$(JOBS) bash scripts/tidy.sh $(TIDY_BASE)
endif
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 300

tidy: setup
	@JOBS=$(JOBS) bash scripts/tidy.sh $(TIDY_BASE)

format-check:
	@bash scripts/check_format.sh

# The engines' tests under ThreadSanitizer, shuffled and repeated: their fixtures run test servers
# and job threads that must stop before what they read goes. The base kit's test covers the task
# group's hand-over of tasks to idle threads; the transfer records' test, the item indexes that
# a rename re-keys under the transfer's and the item's locks.
TSAN_TESTS ?= pkg/base/vusk_base_test engine/transfer/vusk_transfer_test engine/downloader/vusk_downloader_test \
	engine/uploader/vusk_uploader_test
TSAN_REPEAT ?= 3
# The engines mark the files that start together under all of their state locks, up to 100 at
# once; the sanitizer's lock-order detector holds at most 64 a thread and aborts past that, so
# it is off for those two (their races are still found).
TSAN_MANY_LOCKS = engine/downloader/vusk_downloader_test engine/uploader/vusk_uploader_test

build/tsan/build.ninja: | setup
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=thread" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread

tsan: setup build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	@for t in $(TSAN_TESTS); do \
	  opts="halt_on_error=1 second_deadlock_stack=1"; \
	  case " $(TSAN_MANY_LOCKS) " in *" $$t "*) opts="$$opts detect_deadlocks=0";; esac; \
	  TSAN_OPTIONS="$$opts" build/tsan/$$t --gtest_shuffle --gtest_repeat=$(TSAN_REPEAT) || exit 1; \
	done

# The peers first: the micro-benchmarks' load rows need wrk, nginx and h2load too.
bench: setup build/release/build.ninja
	@sh bench/agent/install_peers.sh
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/*_bench; do [ -x "$$b" ] && "$$b"; done
	@sh bench/agent/run.sh
	build/release/bench/agent/stored_bench

fuzz:
	@bash scripts/setup.sh fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
