# Entry points for people and CI. `make test` on a fresh Debian 12 machine
# installs what is missing, checks and tests the web client, builds the
# sanitized test build and runs every test; ctest runs last.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
NPM := cd frontend && npm
# Where the machine's Node.js is too old, install-deps.sh brings one here.
export PATH := $(CURDIR)/.tools/bin:$(PATH)
# The test build, which CI runs, fails on a warning in the project's own
# code; third-party headers do not count.
WERROR := -DKAVO_WERROR=ON

# The web client's packages are installed again only when the lock file
# changed since the last install.
FRONTEND_STAMP := frontend/node_modules/.kavo-installed
# What the production client is built from.
FRONTEND_SOURCES := $(shell find frontend/src -type f 2>/dev/null) frontend/index.html \
	frontend/vite.config.ts frontend/tsconfig.json frontend/package.json

.PHONY: deps test build-test bench build-release build-time clean frontend-deps frontend-test frontend-bench run build-run frontend-build

deps:
	./scripts/install-deps.sh

# `make test`, CI's cold build, compiles each target from batches of
# sources; `make build-test`, for the edit-and-test loop, one unit per
# source, so an edit rebuilds one file. Switching between the two rebuilds
# the tree (from ccache where it has the units); `make test UNITY=OFF`
# keeps the per-source build.
UNITY ?= OFF
test: UNITY = ON

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DKAVO_SANITIZE=ON $(WERROR) -DKAVO_UNITY=$(UNITY)
	cmake --build build/test -j $(JOBS)

frontend-deps: deps $(FRONTEND_STAMP)

$(FRONTEND_STAMP): frontend/package-lock.json | deps
	$(NPM) ci --no-audit --no-fund
	touch $@

# Type check, the production build, the remote (web) build, the test build
# (fake backend), the unit tests, then the test build in headless Chromium.
frontend-test: frontend-deps
	$(NPM) run typecheck
	$(NPM) run build
	$(NPM) run build:web
	$(NPM) run build:test
	$(NPM) test
	$(NPM) run test:browser

test: frontend-test build-test
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

frontend-build: frontend/dist/index.html

frontend/dist/index.html: $(FRONTEND_STAMP) $(FRONTEND_SOURCES)
	$(NPM) run build

# The window and what it loads: `kavo` (which is also the agents' bridge),
# its application and window modules, with the client embedded, so the
# client is built first. Nothing else: no tests, no benchmarks. `make run
# ARGS=--automation` passes arguments on.
run: build-run
	./build/run/desktop/kavo $(ARGS)

build-run: deps frontend-build build/run/build.ninja
	cmake --build build/run --target kavo -j $(JOBS)

build/run/build.ninja: | deps
	cmake -S . -B build/run $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVO_TESTS=OFF -DKAVO_BENCH=OFF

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
	rm -rf build frontend/dist frontend/dist-web frontend/dist-test

# CI's path from cold on two CPUs for a commit, stage by stage, with the
# slowest units and tests: `make build-time REF=main` for another commit.
REF ?= HEAD
build-time: deps
	./scripts/build-time.sh $(REF)
