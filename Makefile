# The two commands: `make run` starts the program, `make test` runs every suite. Both install what
# is missing first (Debian packages, the front end's npm packages).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: deps build build-asan run test test-native test-ui test-e2e bench fuzz clean

deps:
	bash scripts/install-deps.sh
	bash scripts/install-ui.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The core and native suites again, under AddressSanitizer and UndefinedBehaviorSanitizer.
$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DBRIVANE_SANITIZE=ON

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh

test: build build-asan
	bash scripts/test.sh

# Every fuzz target for ten minutes (scripts/fuzz.sh; `make test` runs each for one).
fuzz: deps
	bash scripts/fuzz.sh 600

bench: build
	bash scripts/bench.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
