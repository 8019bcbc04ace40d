# Tessellary — the two everyday commands are `make run` and `make test`.
# Each one installs what it needs first (scripts/install-deps is quick when all is there).

BUILD     ?= build
BUILDTYPE ?= RelWithDebInfo

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILDTYPE) >/dev/null

build: configure
	@cmake --build $(BUILD)

run: build
	$(BUILD)/tessellary

test: build
	@BUILD=$(BUILD) scripts/run-tests

bench: build
	@BUILD=$(BUILD) scripts/run-benchmarks

clean:
	rm -rf $(BUILD)
