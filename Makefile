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

.PHONY: deps test build-test bench build-release build-time clean frontend-deps frontend-test frontend-bench run build-run frontend-build frontend-build-web
.PHONY: frontend-typecheck frontend-unit frontend-dist frontend-dist-web frontend-dist-test frontend-browser test-build test-checks
.PHONY: agent-clis wire-types

deps:
	./scripts/install-deps.sh

# `make test`, CI's cold build, compiles each target from batches of
# sources; `make build-test`, for the edit-and-test loop, one unit per
# source, so an edit rebuilds one file. Switching between the two rebuilds
# the tree (from ccache where it has the units); `make test UNITY=OFF`
# keeps the per-source build.
UNITY ?= OFF
test test-checks: UNITY = ON

build-test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DKAVO_SANITIZE=ON $(WERROR) -DKAVO_UNITY=$(UNITY)
	cmake --build build/test -j $(JOBS)

frontend-deps: deps $(FRONTEND_STAMP)

$(FRONTEND_STAMP): frontend/package-lock.json | deps
	$(NPM) ci --no-audit --no-fund
	touch $@

# The client's checks, one target each so that `make -j` runs them side by
# side: the type check and the unit tests need nothing built; the browser
# checks need the three builds (desktop, web, and the test build over the
# fake backend), which write separate folders.
frontend-typecheck: frontend-deps
	$(NPM) run typecheck
frontend-unit: frontend-deps
	$(NPM) test
frontend-dist: frontend-deps
	$(NPM) run build
frontend-dist-web: frontend-deps
	$(NPM) run build:web
frontend-dist-test: frontend-deps
	$(NPM) run build:test
frontend-browser: frontend-dist frontend-dist-web frontend-dist-test
	$(NPM) run test:browser

FRONTEND_CHECKS := frontend-typecheck frontend-unit frontend-browser
# Each check's output is printed whole once it ends.
PARALLEL := -j --output-sync=target --no-print-directory

frontend-test: frontend-deps
	$(MAKE) $(PARALLEL) $(FRONTEND_CHECKS)

# The C++ build embeds the desktop build and copies the web one beside kavo,
# so it waits for those two only; the client's other checks run beside it,
# and any of them failing fails `make test` before ctest, which runs last.
test: test-checks
	ctest --test-dir build/test --output-on-failure -j $(JOBS) || { scripts/failed-tests.sh build/test; exit 1; }

# All of `make test` before ctest (scripts/build-time.sh times it as one).
test-checks: frontend-deps
	$(MAKE) $(PARALLEL) $(FRONTEND_CHECKS) test-build agent-clis UNITY=$(UNITY)

# The real agent programs the tests start, at pinned versions; installed
# again only when testdata/agent-clis changes.
agent-clis: deps
	./scripts/install-agent-clis.sh

# The build's own output streams as it goes. It yields the CPUs to the
# client's checks, whose tests have time limits, and takes what they leave idle.
test-build: frontend-dist frontend-dist-web
	+nice -n 10 $(MAKE) --output-sync=none --no-print-directory build-test

frontend-build: frontend/dist/index.html

frontend/dist/index.html: $(FRONTEND_STAMP) $(FRONTEND_SOURCES)
	$(NPM) run build

frontend-build-web: frontend/dist-web/index.html

frontend/dist-web/index.html: $(FRONTEND_STAMP) $(FRONTEND_SOURCES)
	$(NPM) run build:web

# The window and what it loads: `kavo` (which is also the agents' bridge),
# its application and window modules, with the client embedded, so the
# client is built first, and the browsers' build laid beside it as web/
# for the window's server and `kavo --serve`, as the test build does.
# Nothing else: no tests, no benchmarks. `make run ARGS=--automation`
# passes arguments on.
run: build-run
	./build/run/desktop/kavo $(ARGS)

build-run: deps frontend-build frontend-build-web build/run/build.ninja
	cmake --build build/run --target kavo -j $(JOBS)

# In batches of sources, as `make test` builds: the quickest cold build.
build/run/build.ninja: | deps
	cmake -S . -B build/run $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVO_TESTS=OFF -DKAVO_BENCH=OFF -DKAVO_UNITY=ON

# With the client the window loads, embedded and beside kavo as web/, so
# the window's benchmarks time the window people run: built first, as for
# `make run`.
build-release: deps frontend-build frontend-build-web
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKAVO_TESTS=OFF -DKAVO_BENCH=ON
	cmake --build build/release -j $(JOBS)

frontend-bench: frontend-deps frontend-build
	$(NPM) run build:test
	$(NPM) run bench

# The agent-start and detection rows also start the pinned agent programs.
bench: build-release frontend-bench agent-clis
	./build/release/bench/kavo_bench
	./build/release/bench/window/kavo_window_bench

# The web client's view of the core's commands and records
# (frontend/src/gateways/wire.generated.ts), after a change to either.
wire-types: build/test/build.ninja
	cmake --build build/test --target wire_types -j $(JOBS)

build/test/build.ninja: | deps
	cmake -S . -B build/test $(CMAKE_GEN) -DKAVO_SANITIZE=ON $(WERROR) -DKAVO_UNITY=$(UNITY)

clean:
	rm -rf build frontend/dist frontend/dist-web frontend/dist-test

# CI's path from cold on two CPUs for a commit, stage by stage, with the
# slowest units and tests: `make build-time REF=main` for another commit.
REF ?= HEAD
build-time: deps
	./scripts/build-time.sh $(REF)
