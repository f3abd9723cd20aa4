#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, unpacks it into a fresh directory and
# checks what a user would get: the files in their places, the program runs there with every
# library found, the manual page covers every command of --help, the completions load, and the
# Depends field names the libraries the program needs.
#   tests/packaging/deb_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

work=$(mktemp -d "$build/deb-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$work/tessaline-cli_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { ls "$work" >&2; echo "FAIL: no $deb" >&2; exit 1; }
root=$work/root
dpkg -x "$deb" "$root"

for file in usr/bin/tessaline-cli usr/share/man/man1/tessaline-cli.1.gz \
  usr/share/bash-completion/completions/tessaline-cli \
  usr/share/zsh/vendor-completions/_tessaline-cli \
  usr/share/fish/vendor_completions.d/tessaline-cli.fish \
  usr/share/doc/tessaline-cli/config.example.toml; do
  [[ -s $root/$file ]] || fail "missing or empty: /$file"
done
# Test tools stay out of the package.
if found=$(find "$root" -name 'tessaline-*sim*' | grep .); then fail "simulator packaged: $found"; fi

program=$root/usr/bin/tessaline-cli
if missing=$(ldd "$program" | grep 'not found'); then fail "ldd: $missing"; fi
out=$("$program" --version) || fail "--version exits with $?"
[[ $out == "tessaline-cli $version "* ]] || fail "--version prints '$out'"

# Every command and nested command that --help lists has its paragraph in the manual page, and
# the exit statuses have their section.
man_page=$(zcat "$root/usr/share/man/man1/tessaline-cli.1.gz")
commands() {
  "$program" "$@" --help | sed -n '/^Subcommands:$/,/^$/s/^  \([^ ][^ ]*\) .*/\1/p'
}
for command in $(commands); do
  grep -q "^\.SS \"tessaline-cli $command " <<<"$man_page" || fail "man page lacks '$command'"
  for sub in $(commands "$command"); do
    grep -q "^\.SS \"tessaline-cli $command $sub " <<<"$man_page" ||
      fail "man page lacks '$command $sub'"
  done
done
grep -q '^\.SH "EXIT STATUS"' <<<"$man_page" || fail "man page lacks EXIT STATUS"
grep -q 'broker BROKER' <<<"$man_page" || fail "man page lacks the top-level options"

# The bash completion registers itself for the program.
bash --norc -c "source '$root/usr/share/bash-completion/completions/tessaline-cli' &&
  complete -p tessaline-cli" >/dev/null || fail "the bash completion does not load"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libcurl4 libssl3 libstdc++6 libsecret-1-0 tzdata; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package: $depends"
done

((failures == 0)) || exit 1
echo "ok: $(basename "$deb") ($depends)"
