#!/usr/bin/env bash
# Builds Qt's core and D-Bus libraries with ThreadSanitizer, for scripts/sanitize.sh thread, and
# prints the folder holding them. The sanitizer sees only code built with it: Debian's Qt locks
# its mutexes and counts its references with atomics it cannot see, so every hand-off through
# Qt (queued calls, the thread pool, shared strings, D-Bus replies) looks like a race, and
# hiding the libraries instead would also hide what Qt does with our own data. Loaded in their
# place (LD_LIBRARY_PATH), these builds make Qt's hand-offs visible and check Qt's work on our
# data. The D-Bus module is built too because it waits on the core library's conditions with
# mutexes of its own, which the sanitizer must see locked to accept their unlocking.
#
# Built once per Qt version into build-tsan-qt/, from Debian's source of exactly the version
# installed, with Debian's patches and the same features: the configuration Qt generates must
# equal the installed one, or the script stops (Debian's other Qt libraries and plugins, still
# loaded, rely on the same layout).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
jobs=${SANITIZE_JOBS:-$(nproc)}

source_package=$(dpkg-query -W -f='${source:Package}' libqt6core6)
version=$(dpkg-query -W -f='${source:Version}' libqt6core6)
upstream=${version%%[-+]*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

out="$root/build-tsan-qt/$version"
lib="$out/build/lib/$multiarch"
if [ -f "$out/built" ]; then
  echo "$lib"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# dpkg-source, and the libraries Debian's core and D-Bus modules are configured with.
needed=(dpkg-dev libglib2.0-dev libicu-dev libpcre2-dev zlib1g-dev libdouble-conversion-dev
        libb2-dev libzstd-dev libdbus-1-dev)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q >&2
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

rm -rf "$out"
mkdir -p "$out/download"
cd "$out/download"
if ! apt-get source --download-only "$source_package=$version" >/dev/null 2>&1; then
  # No source lists yet: add Debian's, for the release and its security updates.
  . /etc/os-release
  $SUDO tee /etc/apt/sources.list.d/tandro-qt-source.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update -q >&2
  apt-get source --download-only "$source_package=$version" >&2
fi
# Unpacks the upstream source and applies Debian's patches.
dpkg-source -x ./*.dsc "$out/source" >&2

flags="-fsanitize=thread -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Debian's paths and the features its core and D-Bus libraries are built with; the other
# modules are left out.
cmake -S "$out/source" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DINSTALL_BINDIR=lib/qt6/bin -DINSTALL_LIBDIR="lib/$multiarch" -DINSTALL_LIBEXECDIR=lib/qt6/libexec \
  -DINSTALL_ARCHDATADIR="lib/$multiarch/qt6" -DINSTALL_EXAMPLESDIR="lib/$multiarch/qt6/examples" \
  -DINSTALL_DATADIR=share/qt6 -DINSTALL_HOSTDATADIR="lib/$multiarch/qt6" -DINSTALL_DOCDIR=share/qt6/doc \
  -DINSTALL_SYSCONFDIR=/etc/xdg -DINSTALL_INCLUDEDIR="include/$multiarch/qt6" \
  -DINSTALL_PLUGINDIR="lib/$multiarch/qt6/plugins" -DINSTALL_TRANSLATIONDIR=share/qt6/translations \
  -DINSTALL_MKSPECSDIR="lib/$multiarch/qt6/mkspecs" -DINSTALL_PUBLICBINDIR=bin \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DFEATURE_mimetype_database=OFF -DFEATURE_doubleconversion=ON -DFEATURE_glib=ON -DFEATURE_icu=ON \
  -DFEATURE_pcre2=ON -DFEATURE_system_pcre2=ON -DFEATURE_zlib=ON -DFEATURE_system_libb2=ON \
  -DFEATURE_rpath=OFF -DFEATURE_relocatable=OFF \
  -DFEATURE_dbus=ON -DFEATURE_dbus_linked=ON -DFEATURE_concurrent=ON \
  -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF \
  -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF >&2

# Every generated configuration header must read as the installed one; the lines naming the
# modules left out here (and what only they use) are the only ones allowed to differ.
left_out='QT_(FEATURE_(gui|network|printsupport|sql|testlib|widgets|xml|libudev) |NO_WIDGETS)'
installed="/usr/include/$multiarch/qt6"
generated="$out/build/src"
same_configuration() {  # generated file, installed file
  [ -f "$2" ] || return 0
  diff <(grep -vE "$left_out" "$1") <(grep -vE "$left_out" "$2") >&2
}
private="$upstream/QtCore/private"
dbus_private="$upstream/QtDBus/private"
for pair in corelib/global/qconfig.h:QtCore/qconfig.h \
            corelib/qtcore-config.h:QtCore/qtcore-config.h \
            corelib/global/qconfig_p.h:"QtCore/$private/qconfig_p.h" \
            corelib/qtcore-config_p.h:"QtCore/$private/qtcore-config_p.h" \
            dbus/qtdbus-config.h:QtDBus/qtdbus-config.h \
            dbus/qtdbus-config_p.h:"QtDBus/$dbus_private/qtdbus-config_p.h"; do
  if ! same_configuration "$generated/${pair%%:*}" "$installed/${pair#*:}"; then
    echo "Qt would be configured here unlike the installed $version (${pair#*:}); stopping." >&2
    exit 1
  fi
done

cmake --build "$out/build" --target Core DBus --parallel "$jobs" >&2
touch "$out/built"
echo "$lib"
