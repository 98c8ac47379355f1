#!/usr/bin/env bash
# Loading and unloading the shared library run none of its code, and a process that ends
# while the SDK's threads still run destroys nothing they use: no dynamic initialiser of a
# namespace-scope object, no destructor registered for a static or thread_local object, and
# the library is never unmapped. Process-wide state that needs a constructor is made on
# first use and never destroyed (`static T *const x = new T();`).
set -euo pipefail
lib="$1"
symbols=$(nm "$lib")
init=$(grep -E ' _GLOBAL__sub_I_' <<<"$symbols" | awk '{print $3}' | sed 's/_GLOBAL__sub_I_//' || true)
if [ -n "$init" ]; then
  echo "code runs when $lib is loaded (objects with dynamic initialisation in):"; echo "$init"
  exit 1
fi
if grep -Eq ' U (__cxa_atexit|__cxa_thread_atexit_impl|atexit)(@|$)' <<<"$symbols"; then
  echo "$lib registers destructors that run at exit or unload:"
  nm -C "$lib" | grep -E 'guard variable' | sed 's/^.*guard variable for /  static: /'
  exit 1
fi
if ! readelf -d "$lib" | grep -q 'NODELETE'; then
  echo "$lib can be unmapped while its threads run (link it with -z nodelete)"; exit 1
fi
echo "no code at load or exit"
