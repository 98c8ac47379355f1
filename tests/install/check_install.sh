#!/usr/bin/env bash
# `make install` into a private prefix, then a program of someone else's is built against the
# installed library (with pkg-config, and with the CMake package) and run against the
# installed simulator in a private network namespace. Also: the soname, the installed tools
# finding their library, and the bash completion.
#
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)

if [ "${MK_IN_NETNS:-}" != 1 ]; then
    if ! unshare -n true 2>/dev/null; then
        echo "skipped: cannot make a private network namespace (needs root)"
        exit 77
    fi
    MK_IN_NETNS=1 exec unshare -n "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mk-install.XXXXXX")
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}
for f in bin/modemkit-cli bin/modemsim bin/netsh bin/VelmoraCM bin/velmoractl include/modemkit.h \
    share/bash-completion/completions/modemkit-cli share/bash-completion/completions/velmoractl; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done

export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name modemkit.pc)")
[ -n "$PKG_CONFIG_PATH" ] || fail "no modemkit.pc installed"
libdir=$(cd "$(pkg-config --variable=libdir modemkit)" && pwd)
version=$(pkg-config --modversion modemkit)
echo "pkg-config: modemkit $version, libdir $libdir"
[ "$(readlink "$libdir/libmodemkit.so")" = "libmodemkit.so.${version%%.*}" ] ||
    fail "libmodemkit.so does not point to the soname link"
[ -f "$libdir/libmodemkit.so.$version" ] || fail "no libmodemkit.so.$version"
soname=$(readelf -d "$libdir/libmodemkit.so.$version" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libmodemkit.so.${version%%.*}" ] || fail "soname is '$soname'"
[ -f "$libdir/cmake/modemkit/modemkitConfig.cmake" ] || fail "no CMake package"

# The installed tools find the installed library by themselves.
"$prefix/bin/modemkit-cli" --version | grep -q "modemkit $version" ||
    fail "the installed modemkit-cli does not run"

# An outside C program, with pkg-config; and with the CMake package.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/outside" "$src/tests/install/outside.c" \
    $(pkg-config --cflags --libs modemkit) || fail "building with pkg-config"
cmake -S "$src/tests/install/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 &&
    cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log"
    fail "building with find_package(modemkit)"
}

# Both run against the installed simulator.
export KVXLTE_DIR=$work/kvxlte VELMORA_LOCK_DIR=$work/lock VELMORA_REGISTRY_DIR=$work/registry
mkdir -p "$VELMORA_LOCK_DIR" "$VELMORA_REGISTRY_DIR"
ip link set lo up
"$prefix/bin/modemsim" --quiet -c "plug 021122_334455 fw=1.2.3.4" </dev/null >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/sim.out" && break; sleep 0.05; done
grep -q '^ready' "$work/sim.out" || { cat "$work/sim.out"; fail "the simulator did not start"; }
out=$(LD_LIBRARY_PATH=$libdir "$work/outside") || fail "the pkg-config program: $out"
[ "$out" = "modem 1 firmware 1.2.3.4" ] || fail "the pkg-config program printed '$out'"
out=$("$work/consumer/outside") || fail "the CMake program: $out"
[ "$out" = "modem 1 firmware 1.2.3.4" ] || fail "the CMake program printed '$out'"

# The installed program finds the installed library beside it and looks for a modem.
export VELMORA_LOG_DIR=$work/log
"$prefix/bin/VelmoraCM" --headless </dev/null >"$work/cm.out" 2>&1 &
cm_pid=$!
for _ in $(seq 200); do grep -q 'state LOADING -> MODEM_SEARCH' "$work/cm.out" && break; sleep 0.05; done
# The installed client reads its status over the control socket.
ctl_out=$("$prefix/bin/velmoractl" status --json 2>&1)
kill "$cm_pid" 2>/dev/null
wait "$cm_pid" 2>/dev/null
grep -q 'state LOADING -> MODEM_SEARCH' "$work/cm.out" || {
    cat "$work/cm.out"
    fail "the installed VelmoraCM did not start its engine"
}

case $ctl_out in
*'"state_name":"MODEM_SEARCH"'*) ;;
*) fail "the installed velmoractl: $ctl_out" ;;
esac

# The completion offers the commands the installed program lists.
completions=$(PATH="$prefix/bin:$PATH" bash -c '
    source "$1"
    COMP_WORDS=(modemkit-cli -t 5 conn); COMP_CWORD=3; _modemkit_cli; echo "${COMPREPLY[*]}"
    COMP_WORDS=(modemkit-cli --log-level d); COMP_CWORD=2; _modemkit_cli; echo "${COMPREPLY[*]}"
    COMP_WORDS=(modemkit-cli attach ""); COMP_CWORD=2; _modemkit_cli; echo "${COMPREPLY[*]}"
' _ "$prefix/share/bash-completion/completions/modemkit-cli")
# (the last line, for the APN after attach, is empty; $(...) drops it)
[ "$completions" = $'connection-info connect\ndebug' ] ||
    fail "completions: $(printf %q "$completions")"
completions=$(PATH="$prefix/bin:$PATH" bash -c '
    source "$1"
    COMP_WORDS=(velmoractl -p 6609 a); COMP_CWORD=3; _velmoractl; echo "${COMPREPLY[*]}"
    COMP_WORDS=(velmoractl airplane o); COMP_CWORD=2; _velmoractl; echo "${COMPREPLY[*]}"
' _ "$prefix/share/bash-completion/completions/velmoractl")
[ "$completions" = $'airplane\non off' ] ||
    fail "velmoractl completions: $(printf %q "$completions")"
echo "installed, built against and run: all good"
