# The two commands a newcomer needs: `make run` and `make test`. While
# editing, `make check` is the quick loop: one build (release), and its unit
# and end-to-end tests only.
.PHONY: build debug asan tsan fuzz run check test test-release test-asan test-tsan bench deb install uninstall \
        format clean

# Each build sets up the Debian packages it needs (scripts/setup) and builds
# its CMake preset in build/<preset>.
build debug asan tsan fuzz:
	@scripts/setup $(setup)
	cmake --preset $(preset) >/dev/null
	cmake --build --preset $(preset)
build: preset = release
debug: preset = debug
asan: preset = asan-ubsan
tsan: preset = tsan
fuzz: preset = fuzz
fuzz: setup = --fuzz

# Serves the bundled example site on port 5000.
run: build
	cd example && exec ../build/release/porch

# The unit and end-to-end tests of the release build (the ctest preset check).
check: build
	@scripts/setup --check
	ctest --preset check

# Every test in the release build, the Debian package built and checked too;
# again under AddressSanitizer and UndefinedBehaviorSanitizer, with each fuzz
# target's saved inputs replayed; and the unit and end-to-end tests under
# ThreadSanitizer.
test: test-release test-asan test-tsan
test-release: build
	@scripts/setup --test
	ctest --preset release
test-asan: asan
	ctest --preset asan-ubsan
test-tsan: tsan
	ctest --preset tsan

bench: build
	@scripts/setup --bench
	bench/run

# Builds the Debian package (debian/) with dpkg-buildpackage from a copy of
# the sources that git knows (committed or not) in DEBDIR/porch; the package
# and its .buildinfo and .changes land in DEBDIR. The copy, some 400 MB once
# built, is removed after a build that succeeded. It runs as many jobs as
# the machine has processors, or N with DEB_BUILD_OPTIONS=parallel=N (both
# dpkg-buildpackage's own choice, which no option here overrides).
DEBDIR ?= build/deb
deb:
	@scripts/setup --deb
	rm -rf $(DEBDIR)/porch $(DEBDIR)/porch_* $(DEBDIR)/porch-dbgsym_*
	mkdir -p $(DEBDIR)/porch
	git ls-files -z --cached --others --exclude-standard | \
	    tar --null --ignore-failed-read --files-from=- -cf - | tar -xf - -C $(DEBDIR)/porch
	cd $(DEBDIR)/porch && dpkg-buildpackage -us -uc -b
	rm -rf $(DEBDIR)/porch

# Installs what the release build's CMake install rules name
# (cmake/install.cmake) under PREFIX, staged under DESTDIR when set: the same
# as `cmake --install build/release --prefix PREFIX`. `make uninstall` with
# the same variables removes exactly those files. The list of files that
# cmake --install leaves in the build tree goes: uninstall has its own, and
# one written by `sudo make install` would stop the next install as the
# build's owner (the tests make some).
PREFIX ?= /usr/local
install:
	@[ -x build/release/porch ] || $(MAKE) build
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"
	@rm -f build/release/install_manifest.txt
uninstall:
	@[ -f build/release/uninstall.cmake ] || cmake --preset release >/dev/null
	DESTDIR="$(DESTDIR)" cmake -D CMAKE_INSTALL_PREFIX="$(PREFIX)" -P build/release/uninstall.cmake

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
