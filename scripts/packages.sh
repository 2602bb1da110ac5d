# Debian packages each leg needs, and a helper that installs what is
# missing.  Sourced by run-tests and run-demo.

leg_packages() {
  case "$1" in
    default)     echo "cmake g++ make googletest libgtest-dev libgmock-dev libcli11-dev python3 pkg-config" ;;
    linux-x86)   echo "cmake g++ g++-multilib qemu-user googletest libcli11-dev python3" ;;
    windows-x86) echo "cmake g++-mingw-w64-i686 binutils-mingw-w64-i686 googletest libcli11-dev python3-pefile" ;;
    windows-x64) echo "cmake g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 googletest libcli11-dev python3-pefile" ;;
    asan|tsan)   echo "cmake g++ libgtest-dev libgmock-dev libcli11-dev python3" ;;
    fuzz)        echo "cmake clang-14 libclang-rt-14-dev" ;;
    bench)       echo "cmake g++ libbenchmark-dev libcli11-dev" ;;
    *)           return 1 ;;
  esac
}

package_missing() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" != "install ok installed" ]
}

# Installs the packages of the given legs that are missing, with apt-get
# when this is Debian and we are root; otherwise stops naming them.
ensure_packages() {
  local missing="" pkg leg
  for leg in "$@"; do
    for pkg in $(leg_packages "$leg"); do
      if package_missing "$pkg"; then
        case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
      fi
    done
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -qq $missing >/dev/null 2>&1; then
      apt-get update -qq >/dev/null 2>&1 || true
      apt-get install -y -qq $missing >/dev/null || {
        echo "error: could not install:$missing" >&2
        return 1
      }
    fi
  else
    echo "error: missing Debian packages:$missing" >&2
    echo "install them with: sudo apt-get install$missing" >&2
    return 1
  fi
}
