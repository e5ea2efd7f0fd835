# The two commands a newcomer needs: `make run` and `make test`.
.PHONY: all setup build debug asan run test test-release test-asan bench fuzz format clean install uninstall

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

# Serves the bundled example site on port 5000.
run: build
	cd example && exec ../build/release/porch

test: test-release test-asan

test-release: build
	ctest --preset release

test-asan: asan
	ctest --preset asan-ubsan

bench: setup
	@scripts/setup --bench
	cmake --preset release >/dev/null
	cmake --build --preset release
	bench/run

fuzz:
	@scripts/setup --fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

# Installs the release binary, the manual page, the documentation, the example
# site and the systemd unit under PREFIX (staged under DESTDIR when set);
# `make uninstall` with the same variables removes exactly those files.
PREFIX ?= /usr/local
DESTDIR ?=
BINDIR ?= $(PREFIX)/bin
MANDIR ?= $(PREFIX)/share/man
DOCDIR ?= $(PREFIX)/share/doc/porch
DATADIR ?= $(PREFIX)/share/porch
UNITDIR ?= $(PREFIX)/lib/systemd/system
BIN ?= build/release/porch
DOCS := README.md docs/templates.md docs/deploy.md deploy/haproxy.cfg
SITE = $(shell find example/views example/images example/css -type f | LC_ALL=C sort)

$(BIN):
	$(MAKE) build

install: $(BIN)
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MANDIR)/man8 $(DESTDIR)$(DOCDIR) $(DESTDIR)$(UNITDIR)
	install -m 0755 $(BIN) $(DESTDIR)$(BINDIR)/porch
	sed -e 's|/usr/local/lib/systemd/system|$(UNITDIR)|' -e 's|/usr/local/share/doc/porch|$(DOCDIR)|' \
	    -e 's|/usr/local/share/porch|$(DATADIR)|' docs/porch.8 > $(DESTDIR)$(MANDIR)/man8/porch.8
	chmod 0644 $(DESTDIR)$(MANDIR)/man8/porch.8
	install -m 0644 $(DOCS) $(DESTDIR)$(DOCDIR)
	for f in $(SITE); do install -D -m 0644 "$$f" "$(DESTDIR)$(DATADIR)/$$f" || exit 1; done
	sed -e 's|^ExecStart=/usr/local/bin/porch$$|ExecStart=$(BINDIR)/porch|' \
	    -e 's|^WorkingDirectory=/usr/local/share/porch/example$$|WorkingDirectory=$(DATADIR)/example|' \
	    deploy/porch.service > $(DESTDIR)$(UNITDIR)/porch.service
	chmod 0644 $(DESTDIR)$(UNITDIR)/porch.service

# Directories are removed only when porch's own and left empty.
uninstall:
	rm -f $(DESTDIR)$(BINDIR)/porch $(DESTDIR)$(MANDIR)/man8/porch.8 $(DESTDIR)$(UNITDIR)/porch.service
	rm -f $(addprefix $(DESTDIR)$(DOCDIR)/,$(notdir $(DOCS))) $(addprefix $(DESTDIR)$(DATADIR)/,$(SITE))
	find $(DESTDIR)$(DATADIR) $(DESTDIR)$(DOCDIR) -depth -type d -empty -delete 2>/dev/null || true

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
