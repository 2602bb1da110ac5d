# Debian packages each leg needs, and a helper that installs what is
# missing.  Sourced by run-tests and run-demo.

# Whether this machine runs 32-bit x86 programs (some kernels cannot, and
# then 32-bit Wine cannot start either).
runs_i386_programs() {
  [ -x /usr/bin/python3 ] && [ "$(/usr/bin/python3 cmake/i386_probe.py)" = yes ]
}

windows_packages() {  # TRIPLE_SUFFIX
  echo "cmake g++-mingw-w64-$1 binutils-mingw-w64-$1 googletest libcli11-dev python3 python3-pefile clang-14 lld-14 llvm-14 osslsigncode openssl"
}

leg_packages() {
  case "$1" in
    default)     echo "cmake g++ make googletest libgtest-dev libgmock-dev libcli11-dev python3 pkg-config" ;;
    linux-x86)   echo "cmake g++ g++-multilib qemu-user googletest libcli11-dev python3" ;;
    windows-x86|windows-x86-ucrt|windows-x86-engine)
      windows_packages i686
      echo "wine wine32:i386"
      # Where this kernel refuses 32-bit programs, 32-bit Wine runs in a
      # virtual machine on the same files (the probe needs python3, which
      # the first round installs).
      if [ -x /usr/bin/python3 ] && ! runs_i386_programs; then leg_packages vm32; fi ;;
    windows-x64|windows-x64-ucrt|windows-x64-engine) windows_packages x86-64; echo "wine wine64" ;;
    asan|tsan)   echo "cmake g++ libgtest-dev libgmock-dev libcli11-dev python3" ;;
    deb)         echo "cmake g++ make libcli11-dev python3 pkg-config dpkg-dev file lintian man-db gdb" ;;
    # scripts/release twice, compared: every release file of every leg.
    repro)       echo "cmake g++ make libcli11-dev python3 pkg-config dpkg-dev file git diffoscope-minimal"
                 windows_packages i686
                 windows_packages x86-64 ;;
    fuzz)        echo "cmake clang-14 libclang-rt-14-dev" ;;
    bench)       echo "cmake g++ libbenchmark-dev libcli11-dev" ;;
    # scripts/vm32: a guest kernel that runs 32-bit programs, under qemu.
    vm32)        echo "qemu-system-x86 linux-image-amd64 busybox-static cpio" ;;
    *)           return 1 ;;
  esac
}

package_missing() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" != "install ok installed" ]
}

missing_packages() {  # LEG...
  local missing="" pkg leg
  for leg in "$@"; do
    for pkg in $(leg_packages "$leg"); do
      if package_missing "$pkg"; then
        case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
      fi
    done
  done
  echo "$missing"
}

install_packages() {  # PACKAGE...
  export DEBIAN_FRONTEND=noninteractive
  case " $* " in
    *:i386*)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 && apt-get update -qq >/dev/null 2>&1
      fi ;;
  esac
  apt-get install -y -qq "$@" >/dev/null 2>&1 && return 0
  apt-get update -qq >/dev/null 2>&1 || true
  apt-get install -y -qq "$@" >/dev/null
}

# Installs the packages of the given legs that are missing, with apt-get
# when this is Debian and we are root; otherwise stops naming them.  Two
# rounds: what a leg needs may depend on what the first round installed.
ensure_packages() {
  local missing round
  for round in 1 2; do
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
      echo "installing:$missing"
      install_packages $missing || {
        echo "error: could not install:$missing" >&2
        return 1
      }
    else
      echo "error: missing Debian packages:$missing" >&2
      echo "install them with: sudo apt-get install$missing" >&2
      return 1
    fi
  done
}
