# Two entry points: `make run` builds and starts the agent, `make test` builds and runs every test.
# `make fuzz` runs every parser's fuzz target for FUZZ_SECONDS each (fuzz/run.sh).
JOBS ?= $(shell nproc)
ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: setup run test bench fuzz format clean

setup:
	@bash scripts/setup.sh

build/release/build.ninja: | setup
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUSK_TESTS=OFF -DVUSK_BENCH=ON

build/test/build.ninja: | setup
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" -DVUSK_SANITIZE=ON

run: setup build/release/build.ninja
	cmake --build build/release --target vusksrv -j $(JOBS)
	./build/release/vusksrv $(ARGS)

test: setup build/test/build.ninja
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench/*_bench; do [ -x "$$b" ] && "$$b"; done
	@sh bench/agent/run.sh

fuzz:
	@bash scripts/setup.sh fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
