# Shared by scripts/run, scripts/test and scripts/bench: installs what is missing, then builds.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Debian 12 packages the project needs to build, test and benchmark.
PACKAGES=(
    g++ cmake ninja-build pkg-config make clang clang-format libclang-rt-14-dev libfontconfig-dev libxcb1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev alsa-utils pulseaudio
    qt6-base-dev xvfb xauth imagemagick
    libmp3lame0 lame libcurl4-openssl-dev libsodium-dev minisign
    ffmpeg mpg123 sox libsox-fmt-mp3
    binutils-mingw-w64-x86-64 hyperfine time xdotool bc
    libpulse-dev qt6-translations-l10n strace
    qt6-svg-dev at-spi2-core python3-pyatspi dbus
    dpkg-dev file lintian appstream desktop-file-utils
    libflac-dev libopusenc-dev flac opus-tools espeak-ng libspeexdsp-dev
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

install_packages() {
    local missing=()
    local p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
    cmake --build "$ROOT/$dir" -j "$JOBS"
}
