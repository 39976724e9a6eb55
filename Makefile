# The two commands of the README: `make run` and `make test`. Each does its own set-up.
BUILD ?= build
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)

.PHONY: all deps web build run test test-native test-web bench clean

all: build

deps:
	bash scripts/install-deps

web/node_modules/.package-lock.json: web/package-lock.json
	cd web && npm ci --no-audit --no-fund
	touch $@

web: deps web/node_modules/.package-lock.json

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: web $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vantu-radio

test: build test-web test-native

test-native:
	cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS)

test-web:
	cd web && npx vitest run

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) web/dist
