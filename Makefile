# Entry points for people and CI. `make test` on a fresh Debian 12 machine
# installs what is missing, builds the sanitized test build and runs every test.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps test build-test bench build-release build-time clean

deps:
	./scripts/install-deps.sh

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DKAVO_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

test: build-test
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

build-release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVO_TESTS=OFF -DKAVO_BENCH=ON
	cmake --build build/release -j $(JOBS)

bench: build-release
	./build/release/bench/kavo_bench

clean:
	rm -rf build

# The clean build time of the domain library on 2 jobs, and its slowest units.
build-time: deps
	./scripts/build-time.sh kavo_domain
