# Entry points for people and CI. `make test` on a fresh Debian 12 machine
# installs what is missing, checks and tests the web client, builds the
# sanitized test build and runs every test; ctest runs last.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
NPM := cd frontend && npm

.PHONY: deps test build-test bench build-release build-time clean frontend-deps frontend-test frontend-bench run frontend-build

deps:
	./scripts/install-deps.sh

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DKAVO_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

frontend-deps: deps
	$(NPM) ci --no-audit --no-fund

# Type check, the production build, the test build (fake backend), the unit
# tests, then the test build in headless Chromium.
frontend-test: frontend-deps
	$(NPM) run typecheck
	$(NPM) run build
	$(NPM) run build:test
	$(NPM) test
	$(NPM) run test:browser

test: frontend-test build-test
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

frontend-build: frontend-deps
	$(NPM) run build

# The window embeds the client, so the client is built first.
run: frontend-build build-release
	./build/release/desktop/kavo

build-release: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVO_TESTS=OFF -DKAVO_BENCH=ON
	cmake --build build/release -j $(JOBS)

frontend-bench: frontend-deps
	$(NPM) run build
	$(NPM) run build:test
	$(NPM) run bench

bench: build-release frontend-bench
	./build/release/bench/kavo_bench

clean:
	rm -rf build frontend/dist frontend/dist-test

# The clean build time of the domain library on 2 jobs, and its slowest units.
build-time: deps
	./scripts/build-time.sh kavo_domain
