# The two commands: `make run` starts the program, `make test` runs every suite. Both install what
# is missing first (Debian packages, the front end's npm packages).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-native test-ui test-e2e bench clean

deps:
	bash scripts/install-deps.sh
	bash scripts/install-ui.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run.sh

test: build
	bash scripts/test.sh

bench: build
	bash scripts/bench.sh

clean:
	rm -rf $(BUILD)
