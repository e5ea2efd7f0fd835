# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: all setup build debug asan tsan run test test-release test-asan test-tsan bench fuzz format clean install uninstall check-unit

all: build

setup:
	@scripts/setup

build: setup
	cmake --preset release >/dev/null
	cmake --build --preset release

debug: setup
	cmake --preset debug >/dev/null
	cmake --build --preset debug

asan: setup
	cmake --preset asan-ubsan >/dev/null
	cmake --build --preset asan-ubsan

tsan: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan

# Serves the bundled example site on port 5000.
run: build
	cd example && exec ../build/release/porch

# Every test in the release build; again under AddressSanitizer and
# UndefinedBehaviorSanitizer, with each fuzz target's saved inputs replayed;
# and the unit and end-to-end tests under ThreadSanitizer.
test: test-release test-asan test-tsan

# The release tests build and check the Debian package too.
test-release: build
	@scripts/setup --deb
	ctest --preset release

test-asan: asan
	ctest --preset asan-ubsan

test-tsan: tsan
	ctest --preset tsan

bench: setup
	@scripts/setup --bench
	cmake --preset release >/dev/null
	cmake --build --preset release
	bench/run

# Builds the Debian package (debian/) with dpkg-buildpackage from a copy of
# the sources that git knows (committed or not) in DEBDIR/porch; the package
# and its .buildinfo and .changes land in DEBDIR. The copy, some 400 MB once
# built, is removed after a build that succeeded.
DEBDIR ?= build/deb

.PHONY: deb
deb:
	@scripts/setup --deb
	rm -rf $(DEBDIR)/porch $(DEBDIR)/porch_* $(DEBDIR)/porch-dbgsym_*
	mkdir -p $(DEBDIR)/porch
	git ls-files -z --cached --others --exclude-standard | \
	    tar --null --ignore-failed-read --files-from=- -cf - | tar -xf - -C $(DEBDIR)/porch
	cd $(DEBDIR)/porch && dpkg-buildpackage -us -uc -b --jobs-try=auto
	rm -rf $(DEBDIR)/porch

fuzz:
	@scripts/setup --fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

# Installs the release binary, the manual page, the documentation (in the
# layout of the source tree, so that its links hold), the example site, the
# systemd units and the scripts they and the operator run, under PREFIX
# (staged under DESTDIR when set); `make uninstall` with the same variables
# removes exactly those files.
PREFIX ?= /usr/local
DESTDIR ?=
BINDIR ?= $(PREFIX)/bin
MANDIR ?= $(PREFIX)/share/man
DOCDIR ?= $(PREFIX)/share/doc/porch
DATADIR ?= $(PREFIX)/share/porch
LIBEXECDIR ?= $(PREFIX)/lib/porch
UNITDIR ?= $(PREFIX)/lib/systemd/system
BIN ?= build/release/porch
DOCS := README.md docs/templates.md docs/deploy.md deploy/haproxy.cfg
UNITS := porch.service porch@.service porch-netns@.service
SCRIPTS := porch-netns rolling-restart
SITE = $(shell find example/views example/images example/css -type f | LC_ALL=C sort)
# The shipped files name the default paths; these give them the installed ones.
PATHS := -e 's|/usr/local/bin/porch|$(BINDIR)/porch|g' -e 's|/usr/local/lib/systemd/system|$(UNITDIR)|g' \
         -e 's|/usr/local/lib/porch|$(LIBEXECDIR)|g' -e 's|/usr/local/share/doc/porch|$(DOCDIR)|g' \
         -e 's|/usr/local/share/porch|$(DATADIR)|g'

$(BIN):
	$(MAKE) build

install: $(BIN)
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MANDIR)/man8 $(DESTDIR)$(DOCDIR) $(DESTDIR)$(UNITDIR) \
	    $(DESTDIR)$(LIBEXECDIR)
	install -m 0755 $(BIN) $(DESTDIR)$(BINDIR)/porch
	sed $(PATHS) docs/porch.8 > $(DESTDIR)$(MANDIR)/man8/porch.8
	chmod 0644 $(DESTDIR)$(MANDIR)/man8/porch.8
	for f in $(DOCS); do install -D -m 0644 "$$f" "$(DESTDIR)$(DOCDIR)/$$f" || exit 1; done
	for f in $(SITE); do install -D -m 0644 "$$f" "$(DESTDIR)$(DATADIR)/$$f" || exit 1; done
	for f in $(UNITS); do sed $(PATHS) "deploy/$$f" > "$(DESTDIR)$(UNITDIR)/$$f" && \
	    chmod 0644 "$(DESTDIR)$(UNITDIR)/$$f" || exit 1; done
	for f in $(SCRIPTS); do install -m 0755 "deploy/$$f" "$(DESTDIR)$(LIBEXECDIR)/$$f" || exit 1; done

# Directories are removed only when porch's own and left empty.
uninstall:
	rm -f $(DESTDIR)$(BINDIR)/porch $(DESTDIR)$(MANDIR)/man8/porch.8 $(addprefix $(DESTDIR)$(UNITDIR)/,$(UNITS))
	rm -f $(addprefix $(DESTDIR)$(DOCDIR)/,$(DOCS)) $(addprefix $(DESTDIR)$(DATADIR)/,$(SITE)) \
	    $(addprefix $(DESTDIR)$(LIBEXECDIR)/,$(SCRIPTS))
	find $(DESTDIR)$(DATADIR) $(DESTDIR)$(DOCDIR) $(DESTDIR)$(LIBEXECDIR) -depth -type d -empty -delete \
	    2>/dev/null || true

# Checks the systemd units as `make install` writes them: installed under a
# temporary PREFIX, where the programs they start and the manual page they
# name exist, and verified there by systemd-analyze (the template units as
# instance 1). Before an install, `systemd-analyze verify deploy/porch.service`
# would fail on the programs and the manual page not being in place yet.
check-unit: $(BIN)
	@tmp=$$(mktemp -d) && trap 'rm -rf "$$tmp"' EXIT && \
	$(MAKE) -s install PREFIX="$$tmp" BIN="$(BIN)" && \
	units=$$tmp/lib/systemd/system && \
	man=--man=yes && { command -v man >/dev/null || man=--man=no; } && \
	status=0 && out=$$(SYSTEMD_UNIT_PATH="$$units:" MANPATH="$$tmp/share/man" \
	    systemd-analyze verify "$$man" porch.service porch@1.service porch-netns@1.service 2>&1) || status=$$? && \
	if [ $$status -ne 0 ] || [ -n "$$out" ]; then echo "$$out" >&2; exit 1; fi && \
	echo "check-unit: $(UNITS) verified as installed"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
