# The helpers of the scripts under scripts/ and of bench/run.sh. Sourced, never run:
#
#   qv_name=armhf
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#
# Sets strict mode, the ERR and EXIT traps, `root` (the source tree, also made
# the working directory) and `jobs` (the build and test parallelism: the
# cores, at most 8), and defines:
#
#   step TEXT            a heading, with the seconds since the script started
#   run CMD...           prints and runs CMD; fails the script when it fails
#   die TEXT             prints TEXT as the reason of the failure and exits 1
#   qv_skipping NAME     true when the switch NAME (QV_SKIP_...) is 1
#   qv_apt_install PKG...  installs the Debian packages not installed yet
#   qv_find_pythons      qv_pythons: one CPython >= 3.11 per version, oldest first
#   qv_requirements WHAT   the pip requirements of the build, the tests or the tools
#   qv_tools_env         qv_tools: the one venv of tools of every script, on PATH;
#                        qv_zig: its zig, the compiler of the wheels (cmake/toolchains/zig-*.cmake)
#   qv_gtest PREFIX TOOLCHAIN   GoogleTest, built from its sources with a toolchain file
#   qv_toolchain_build_dir DIR TOOLCHAIN   empties a build dir made with other toolchain files
#   qv_debian_mirror ARCHIVE   this machine's apt mirror of "debian" or "debian-security"
#   qv_start_unpacking / qv_finish_unpacking   Debian trees unpacked in the background
#
# The rule of every QV_SKIP_* switch: exactly 1 skips the part, anything else
# (unset, empty, 0, yes) runs it.
set -Eeuo pipefail

: "${qv_name:?set qv_name before sourcing scripts/lib.sh}"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
qv_started=$SECONDS

step() { printf '\n==> %s [%ds]: %s\n' "$qv_name" $((SECONDS - qv_started)) "$*"; }
run() {
  printf '+ %s\n' "$*"
  local status=0
  "$@" || status=$?
  [ "$status" -eq 0 ] || die "exit $status: $*"
}
die() { printf '%s: FAILED: %s\n' "$qv_name" "$*" >&2; exit 1; }
trap 'qv_status=$?; printf "%s: FAILED (exit %d) at %s:%d: %s\n" "$qv_name" "$qv_status" "${BASH_SOURCE[0]}" "$LINENO" "$BASH_COMMAND" >&2' ERR
# What runs in the background (unpacking, test runs, fuzzers) must not outlive a failed run.
trap 'qv_pids=$(jobs -pr); [ -z "$qv_pids" ] || kill $qv_pids 2>/dev/null || true' EXIT

qv_skipping() {  # $1: the name of a QV_SKIP_* switch
  local value=${!1:-}
  case $value in
    1) return 0 ;;
    "" | 0) return 1 ;;
    *) printf '%s: note: %s=%s is not 1, so the part runs\n' "$qv_name" "$1" "$value" >&2; return 1 ;;
  esac
}

qv_apt_install() {  # Debian packages; installs the missing ones with apt-get (as root, or through sudo)
  local package missing=() sudo=()
  for package in "$@"; do
    [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" = "install ok installed" ] || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  command -v apt-get >/dev/null || die "needs the Debian packages ${missing[*]}, and there is no apt-get to install them"
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "needs the Debian packages ${missing[*]}: run as root, or with sudo installed"
    sudo=(sudo)
  fi
  step "Installing ${missing[*]} (apt-get)"
  run "${sudo[@]}" apt-get update -qq -o DPkg::Lock::Timeout=600
  run "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "${missing[@]}"
}

# One interpreter per version: python3 and python3.11 ... python3.15 on PATH, then
# pyenv's, first found first. Free-threaded builds (3.13t, 3.14t) are left out:
# they cannot load an abi3 module.
qv_find_pythons() {
  local candidate dir line
  local -A versions=()
  local candidates=(python3 python3.11 python3.12 python3.13 python3.14 python3.15) found=()
  for dir in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin; do
    [ -x "$dir/python3" ] && candidates+=("$dir/python3")
  done
  for candidate in "${candidates[@]}"; do
    command -v "$candidate" >/dev/null 2>&1 || continue
    # The real path: a pyenv shim is a script, and sanitize.sh preloads a runtime into the interpreter itself.
    line=$("$candidate" -c 'import os, platform, sys, sysconfig
if (platform.python_implementation() == "CPython" and sys.version_info >= (3, 11)
        and not sysconfig.get_config_var("Py_GIL_DISABLED")):
    print("%d.%03d %s" % (*sys.version_info[:2], os.path.realpath(sys.executable)))' 2>/dev/null) || continue
    [ -n "$line" ] && [ -z "${versions[${line%% *}]:-}" ] || continue
    versions[${line%% *}]=1
    found+=("$line")
  done
  [ ${#found[@]} -gt 0 ] || die "no CPython >= 3.11 (with the GIL) found on PATH or under pyenv"
  mapfile -t qv_pythons < <(printf '%s\n' "${found[@]}" | sort | cut -d' ' -f2-)
}

qv_requirements() {  # build, test or tools: one pip requirement a line, from pyproject.toml
  "${qv_pythons[0]}" - "$root/pyproject.toml" "$1" <<'PY'
import sys
import tomllib

with open(sys.argv[1], "rb") as file:
    project = tomllib.load(file)
if sys.argv[2] == "build":
    requirements = project["build-system"]["requires"] + [
        "cmake" + project["tool"]["scikit-build"]["cmake"]["version"], "ninja"]
elif sys.argv[2] == "test":
    requirements = project["project"]["optional-dependencies"]["test"]
else:
    requirements = project["dependency-groups"][sys.argv[2]]
print(*requirements, sep="\n")
PY
}

# build/tools: the build requirements, the test requirements and the tools of
# the scripts (pyproject.toml's dependency group "tools"), in one venv of the oldest
# interpreter, first on PATH.
qv_tools_env() {
  qv_tools="$root/build/tools"
  local requirements
  [ -n "${qv_pythons[*]:-}" ] || qv_find_pythons
  [ -x "$qv_tools/bin/python" ] || run "${qv_pythons[0]}" -m venv "$qv_tools"
  mapfile -t requirements < <(qv_requirements build; qv_requirements test; qv_requirements tools)
  run "$qv_tools/bin/python" -m pip install -q --disable-pip-version-check "${requirements[@]}"
  export PATH="$qv_tools/bin:$PATH"
  qv_zig=$("$qv_tools/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
  [ -x "$qv_zig" ] || die "no zig executable in the ziglang package of $qv_tools ($qv_zig)"
}

# Flags from a toolchain file only reach a new CMake cache, and a cache made for
# another compiler cannot be switched: a build dir starts over when the toolchain
# files or the zig it was made with changed.
qv_toolchain_build_dir() {  # build dir, toolchain file
  local dir=$1 toolchain=$2 identity
  identity=$(cat "$toolchain" "$(dirname "$toolchain")/zig.cmake"; "$qv_zig" version)
  if [ ! -f "$dir/qv-toolchain" ] || [ "$(cat "$dir/qv-toolchain")" != "$identity" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    printf '%s\n' "$identity" >"$dir/qv-toolchain"
  fi
}

# GoogleTest for a toolchain file's target and C++ runtime, from the sources that
# libgtest-dev ships (Debian's libgtest is built for the system compiler's
# libstdc++), at -O1: one large file, and the framework's own speed hardly shows
# in the tests. Installed into PREFIX (its build in PREFIX/build) and kept there.
qv_gtest() {  # prefix, toolchain file
  local prefix=$1 toolchain=$2
  qv_toolchain_build_dir "$prefix" "$toolchain"
  [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] || return 0
  [ -f /usr/src/googletest/CMakeLists.txt ] || die "no GoogleTest sources in /usr/src/googletest (libgtest-dev)"
  step "GoogleTest for $(basename "$toolchain" .cmake)"
  run cmake -S /usr/src/googletest -B "$prefix/build" -G Ninja --toolchain "$toolchain" -DQV_ZIG="$qv_zig" \
    -Wno-deprecated -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DBUILD_GMOCK=OFF \
    -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$prefix"
  run cmake --build "$prefix/build" -j "$jobs"
  run cmake --install "$prefix/build" >/dev/null
}

qv_no_mirror="no Debian mirror in this machine's apt configuration (no deb source ending in /debian in \
/etc/apt/sources.list.d/*.sources or .list, or /etc/apt/sources.list): add your Debian mirror there, or name it \
in QV_DEBIAN_MIRROR"

# The mirror of this machine's apt configuration for the archive "debian" or
# "debian-security": the first URI of an enabled deb source whose path ends in
# that name. QV_DEBIAN_MIRROR overrides the first. Prints nothing when there is none.
qv_debian_mirror() {
  local pattern
  if [ "$1" = debian ]; then
    [ -z "${QV_DEBIAN_MIRROR:-}" ] || { echo "$QV_DEBIAN_MIRROR"; return; }
    pattern='/debian/?$'
  else
    pattern='/debian-security/?$'
  fi
  shopt -s nullglob
  local sources=(/etc/apt/sources.list.d/*.sources) lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  shopt -u nullglob
  {
    # deb822 stanzas: Types holds deb, and Enabled is not no.
    [ ${#sources[@]} -eq 0 ] || awk 'BEGIN { RS = ""; FS = "\n" }
      { types = ""; uris = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i; else if ($i ~ /^URIs:/) uris = $i; else if ($i ~ /^Enabled:/) enabled = $i
        }
        if (types ~ /[ \t]deb([ \t]|$)/ && enabled !~ /[ \t]no/) { n = split(uris, uri, /[ \t]+/); for (j = 2; j <= n; j++) print uri[j] } }' \
      "${sources[@]}"
    # one-line form: deb [options] URI suite components
    for list in "${lists[@]}"; do
      if [ -f "$list" ]; then sed -nE 's/^[ \t]*deb[ \t]+(\[[^]]*\][ \t]+)?([^ \t]+).*/\2/p' "$list"; fi
    done
  } | grep -E '^(https?|file):' | grep -E "$pattern" | head -n 1 || true
}

# --- Debian trees, unpacked in the background ----------------------------------------
# Debian's own packages of one architecture, only unpacked (mmdebstrap's extract
# variant: no maintainer scripts, no chroot), from this machine's mirror. A tree
# is kept while its architecture, suite and package list stay the same.
declare -A qv_unpacking=()  # tree -> pid of its unpacking

qv_unpack_tree() {  # tree, architecture, suite, comma-separated packages, then mmdebstrap options
  local tree=$1 arch=$2 suite=$3 packages=$4 debian security
  shift 4
  debian=$(qv_debian_mirror debian)
  [ -n "$debian" ] || { echo "$qv_no_mirror" >&2; return 3; }
  local sources=("deb $debian $suite main")
  case $suite in
    unstable | sid | experimental) ;;
    *)
      sources+=("deb $debian $suite-updates main")
      security=$(qv_debian_mirror debian-security)
      if [ -n "$security" ]; then
        sources+=("deb $security $suite-security main")
      else
        echo "note: no debian-security mirror in this machine's apt configuration; $suite without its security updates"
      fi ;;
  esac
  rm -rf "$tree" "$tree.partial"
  printf '+ mmdebstrap --variant=extract --architectures=%s --include=%s %s %s %s\n' "$arch" "$packages" "$*" "$suite" "${sources[*]}"
  mmdebstrap --quiet --variant=extract --architectures="$arch" --include="$packages" "$@" "$suite" "$tree.partial" \
    "${sources[@]}" </dev/null || return
  # Merged-/usr suites ship the loader under /usr/lib only, and the extract variant
  # makes no /lib link: qemu -L would fall back to the build machine's /lib.
  for dir in bin sbin lib lib64; do
    [ -e "$tree.partial/$dir" ] || [ ! -e "$tree.partial/usr/$dir" ] || ln -s "usr/$dir" "$tree.partial/$dir"
  done
  # qemu -L maps every absolute path that exists in the tree: an empty tree/tmp would hide /tmp.
  rmdir "$tree.partial/tmp" 2>/dev/null || true
  echo "$arch $suite $packages" >"$tree.partial/.qv-packages"
  mv "$tree.partial" "$tree"
}

qv_start_unpacking() {  # tree, architecture, suite, comma-separated packages, then mmdebstrap options
  if [ -f "$1/.qv-packages" ] && [ "$(cat "$1/.qv-packages")" = "$2 $3 $4" ]; then
    echo "reusing $1 ($2 $3: $4)"
    return
  fi
  echo "unpacking $3 ($2: $4) into $1, log in $1.log"
  mkdir -p "$(dirname "$1")"
  qv_unpack_tree "$@" >"$1.log" 2>&1 &
  qv_unpacking[$1]=$!
}

qv_finish_unpacking() {  # tree; waits for its unpacking, shows the log; fails as the unpacking did
  local pid=${qv_unpacking[$1]:-} status=0
  [ -n "$pid" ] || return 0
  unset "qv_unpacking[$1]"
  wait "$pid" || status=$?
  if [ "$status" -eq 0 ]; then cat "$1.log"; else cat "$1.log" >&2; fi
  return "$status"
}

# --- vLLM, for the tests and the benchmark of integrations/vllm ------------------------
# vLLM 0.32.0 is the newest release whose torch pin (torch==2.13.0) pip finds
# here as a CPU build; later ones pin torch 2.14.0, whose only build on the
# index brings CUDA. vLLM's wheel and xgrammar are installed without their
# requirements, which are CUDA packages (flashinfer, nvidia-*, the kernel
# packages) and triton; of the others, only those that the tool parsers, the
# Parser of the serving layer, the tokenizers and the detokenizer import are
# installed, at the versions vLLM's metadata requires.
qv_vllm_torch="torch==2.13.0+cpu"
qv_vllm_bare=(vllm==0.32.0 xgrammar==0.2.8 apache-tvm-ffi==0.1.11)
qv_vllm_imported=(aiohttp cachetools cbor2 cloudpickle fastapi huggingface_hub msgspec numpy openai oss-harmony
  partial-json-parser pillow prometheus_client psutil py-cpuinfo pybase64 pydantic pyyaml pyzmq regex requests
  safetensors starlette tokenizers tqdm transformers)
# Imported too, though vLLM requires them only through other packages; and the
# build backend of the plugin and the test runner.
qv_vllm_more=(uvloop "setuptools>=77" pytest)

# qv_vllm_env DIR: a CPython 3.11 venv with that vLLM, reused while the lists
# above stay the same. Returns 3, with the reason on stderr, when no CPU build
# of torch can be had (the caller skips); any other failure ends the script.
qv_vllm_env() {
  local venv=$1 python="" candidate stamp
  stamp="$qv_vllm_torch ${qv_vllm_bare[*]} ${qv_vllm_imported[*]} ${qv_vllm_more[*]}"
  if [ -f "$venv/.qv-vllm" ] && [ "$(cat "$venv/.qv-vllm")" = "$stamp" ]; then
    echo "reusing $venv (${qv_vllm_bare[0]})"
    return 0
  fi
  [ -n "${qv_pythons[*]:-}" ] || qv_find_pythons
  for candidate in "${qv_pythons[@]}"; do
    [ "$("$candidate" -c 'import sys; print(sys.version_info[:2] == (3, 11))')" = True ] && python=$candidate && break
  done
  [ -n "$python" ] || { echo "no CPython 3.11 on PATH or under pyenv" >&2; return 3; }
  rm -rf "$venv"
  run "$python" -m venv "$venv"
  local pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check)
  if ! "${pip[@]}" --dry-run --no-deps "$qv_vllm_torch" >/dev/null 2>&1; then
    echo "pip finds no $qv_vllm_torch (a CPU build of torch for CPython 3.11) with this machine's configuration" >&2
    rm -rf "$venv"
    return 3
  fi
  run "${pip[@]}" --no-deps "${qv_vllm_bare[@]}"
  local requirements
  mapfile -t requirements < <("$venv/bin/python" - "${qv_vllm_imported[@]}" <<'PY'
import re
import sys
from importlib.metadata import requires

wanted = {re.sub(r"[-_.]+", "-", name).lower() for name in sys.argv[1:]}
found = set()
for requirement in requires("vllm"):
    if "extra ==" in requirement:
        continue
    name = re.match(r"[A-Za-z0-9_.-]+", requirement).group(0)
    key = re.sub(r"[-_.]+", "-", name).lower()
    if key in wanted:
        # The version and the marker as vLLM gives them, without extras.
        print(name + re.sub(r"^\[[^\]]*\]", "", requirement[len(name):].lstrip()))
        found.add(key)
if wanted - found:
    sys.exit(f"not among vLLM's requirements: {sorted(wanted - found)}")
PY
  )
  run "${pip[@]}" "$qv_vllm_torch" "${requirements[@]}" "${qv_vllm_more[@]}"
  echo "$stamp" >"$venv/.qv-vllm"
}
