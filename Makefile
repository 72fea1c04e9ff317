# The two set-up commands: `make demo` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
SAMPLE ?= $(BUILD)/sample
JOBS ?= $(shell nproc)
# ON turns compiler warnings into errors (CI builds so).
WERROR ?= OFF
DEBIAN_PACKAGES = cmake ninja-build g++ pkg-config nettle-dev libgtest-dev libgmock-dev \
  libbenchmark-dev libvterm-dev libtelnet-dev faketime tmux ansilove socat telnet dpkg-dev mandoc \
  clang-14 libclang-rt-14-dev strace openssh-server openssh-client openbsd-inetd lintian systemd
PREFIX ?= /usr/local

.PHONY: all build deps demo test test-asan fuzz install uninstall deb clean

all: build

# Installs what is missing on a Debian machine when run as root.
deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else echo "missing Debian packages:$$missing (run 'make deps' as root)"; exit 1; fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DVURIRUD_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

# Runs the door locally on a generated sample system.
demo: build
	rm -rf $(SAMPLE) && mkdir -p $(SAMPLE)
	$(BUILD)/mksample $(SAMPLE) --users 100
	cd $(SAMPLE) && EZY=$(CURDIR)/$(SAMPLE) ../vurirud /L

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The door, its screens, the launchers and the man page under $(PREFIX) (and DESTDIR).
# What it installed is listed in $(BUILD)/installed.txt for `make uninstall`.
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > $(BUILD)/installed.txt

# Removes what `make install` installed, and its directories once empty; the settings in
# /etc/default/vurirud stay (they are the sysop's; remove them by hand).
uninstall:
	@test -f $(BUILD)/installed.txt || { echo "nothing to remove: no $(BUILD)/installed.txt (make install writes it)"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	  case "$$f" in \
	    */etc/default/vurirud) echo "kept: $$f (the settings)" ;; \
	    *) if [ -e "$$f" ] || [ -L "$$f" ]; then rm -f -- "$$f" && echo "removed: $$f"; fi ;; \
	  esac; \
	done < $(BUILD)/installed.txt
	@awk '{ while (sub("/[^/]*$$", "") && $$0 ~ /\/vurirud(\/|$$)/) print }' $(BUILD)/installed.txt | sort -ru | \
	  while IFS= read -r d; do rmdir -- "$$d" 2>/dev/null && echo "removed: $$d/"; done; true
	@rm -f $(BUILD)/installed.txt

# The Debian package vurirud_<version>_<arch>.deb, here.
deb: build
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package
	cp $(BUILD)/package/vurirud_*.deb .

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer; any
# report (a leak included, in the door's child processes too) fails its test.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVURIRUD_SANITIZE=ON -DVURIRUD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS (default 600) each; see fuzz/run.
fuzz: deps
	fuzz/run $(or $(FUZZ_SECONDS),600)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
