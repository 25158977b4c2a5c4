#!/usr/bin/env bash
# Builds, once, the static MinGW-w64 libraries that Debian ships no Windows
# build of, from Debian's own source packages, into a cache outside the clone:
#
#   ${TAVRO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavro-windows-deps}/<key>
#
# <key> is a digest of the source versions, the cross compiler's version and
# this recipe's number, so a new Debian version or a change here builds a new
# folder and never mixes with an old one. The folder appears whole or not at
# all (built beside it, then renamed), and a lock keeps two clones building at
# once from doing the work twice. Prints the folder on its last line.
#
# zlib comes from Debian's libz-mingw-w64-dev; Boost.Asio and Beast are headers
# and are taken from the native libboost-dev; GoogleTest from the native
# libgtest-dev's sources in /usr/src/googletest. ICU and OpenSSL are not built:
# on Windows the text helpers use tables made from Debian's unicode-data and
# the hashes and random bytes come from the system (CNG).
set -euo pipefail

recipe=1
triple=x86_64-w64-mingw32
cc="${triple}-gcc-posix"
cxx="${triple}-g++-posix"
jobs="${JOBS:-2}"
cache_root="${TAVRO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavro-windows-deps}"
sources=(libdeflate libzstd libsodium brotli libspng curl)

here="$(cd "$(dirname "$0")" && pwd)"
toolchain="$here/mingw-w64-x86_64.cmake"

say() { echo "windows deps: $*" >&2; }
die() { say "$*"; exit 1; }

command -v "$cxx" >/dev/null || die "$cxx missing (scripts/install-deps.sh --windows installs it)"
command -v autoreconf >/dev/null || die "autoreconf missing (scripts/install-deps.sh --windows)"
command -v dpkg-source >/dev/null || die "dpkg-source missing (dpkg-dev; scripts/install-deps.sh --windows)"

# The newest version of a source package that apt knows (deb-src entries).
source_version() {
  local best="" v
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
  done < <(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p')
  [ -n "$best" ] || die "no source package $1 known to apt: a deb-src entry is needed (scripts/install-deps.sh --windows adds it)"
  echo "$best"
}

versions="recipe $recipe
compiler $("$cxx" -dumpversion) $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || true)
zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
boost $(dpkg-query -W -f='${Version}' libboost-dev)
googletest $(dpkg-query -W -f='${Version}' libgtest-dev)"
declare -A version
for s in "${sources[@]}"; do
  version[$s]="$(source_version "$s")"
  versions+=$'\n'"$s ${version[$s]}"
done
key="$(printf '%s\n' "$versions" | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"

if [ -f "$prefix/versions.txt" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/versions.txt" ]; then  # built by another clone meanwhile
  echo "$prefix"
  exit 0
fi

# An interrupted build goes on where it stopped: each library that is done
# leaves a stamp in the work folder.
work="$cache_root/.build-$key"
stage="$work/prefix"
mkdir -p "$stage/include" "$stage/lib/pkgconfig"
say "building into $prefix"
printf '%s\n' "$versions" | sed 's/^/  /' >&2
done_step() { [ -f "$work/$1.done" ]; }
mark_done() { touch "$work/$1.done"; }

started=$SECONDS
cd "$work"
for s in "${sources[@]}"; do
  [ -d "$work/$s" ] && continue
  rm -f "$work/${s}"_*
  (cd "$work" && apt-get source -qq --download-only --only-source "$s=${version[$s]}" >/dev/null 2>"$work/$s.fetch.log") ||
    { cat "$work/$s.fetch.log" >&2; die "cannot fetch the source of $s ${version[$s]}"; }
  dsc="$(ls "$work"/"${s}"_*.dsc | head -n1)"
  # apt has checked the files against the archive's signed index; the
  # maintainer's own signature needs a keyring this machine lacks.
  dpkg-source -x "$dsc" "$work/$s" >"$work/$s.unpack.log" 2>&1 ||
    { cat "$work/$s.unpack.log" >&2; die "cannot unpack $dsc"; }
done

cflags="-O2 -g0"
# Compiles the C files into one static archive.
archive() {
  local out="$1" dir="$2"
  shift 2
  local objs=() f
  mkdir -p "$work/obj/$out"
  for f in "$@"; do objs+=("$work/obj/$out/$(echo "$f" | tr '/' '_').o"); done
  for f in "$@"; do
    echo "$cc $cflags ${extra_cflags:-} -c $dir/$f -o $work/obj/$out/$(echo "$f" | tr '/' '_').o"
  done | xargs -P "$jobs" -I{} sh -c '{}' || die "compiling $out failed"
  rm -f "$stage/lib/lib$out.a"
  "${triple}-ar" rcs "$stage/lib/lib$out.a" "${objs[@]}"
}
pc() {  # name, version, cflags, libs, requires
  cat >"$stage/lib/pkgconfig/$1.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $1
Description: $1 (static, MinGW-w64)
Version: $2
Requires.private: ${5:-}
Cflags: -I\${includedir} $3
Libs: -L\${libdir} $4
EOF
}

if ! done_step libdeflate; then
say "libdeflate ${version[libdeflate]}"
(cd "$work/libdeflate" && extra_cflags="-I$work/libdeflate" archive deflate "$work/libdeflate" $(ls lib/*.c lib/x86/*.c))
cp "$work/libdeflate/libdeflate.h" "$stage/include/"
pc libdeflate "${version[libdeflate]}" "" "-ldeflate"
mark_done libdeflate
fi

if ! done_step libzstd; then
say "libzstd ${version[libzstd]}"
(cd "$work/libzstd/lib" && extra_cflags="-DZSTD_MULTITHREAD -DZSTD_DISABLE_ASM -I$work/libzstd/lib -I$work/libzstd/lib/common" \
  archive zstd "$work/libzstd/lib" $(ls common/*.c compress/*.c decompress/*.c))
cp "$work/libzstd/lib/zstd.h" "$work/libzstd/lib/zstd_errors.h" "$work/libzstd/lib/zdict.h" "$stage/include/"
pc libzstd "${version[libzstd]}" "" "-lzstd"
mark_done libzstd
fi

if ! done_step brotli; then
say "brotli ${version[brotli]}"
for part in common dec enc; do
  (cd "$work/brotli/c" && extra_cflags="-I$work/brotli/c/include" archive "brotli$part" "$work/brotli/c" $(ls $part/*.c))
done
cp -r "$work/brotli/c/include/brotli" "$stage/include/"
pc libbrotlicommon "${version[brotli]}" "" "-lbrotlicommon"
pc libbrotlidec "${version[brotli]}" "" "-lbrotlidec" libbrotlicommon
pc libbrotlienc "${version[brotli]}" "" "-lbrotlienc" libbrotlicommon
mark_done brotli
fi

if ! done_step libspng; then
say "libspng ${version[libspng]}"
(cd "$work/libspng/spng" && extra_cflags="-DSPNG_STATIC -I/usr/$triple/include" archive spng "$work/libspng/spng" spng.c)
cp "$work/libspng/spng/spng.h" "$stage/include/"
# zlib by its archive: the import library beside it would bind zlib1.dll.
pc spng "${version[libspng]}" "-DSPNG_STATIC" "-lspng /usr/$triple/lib/libz.a"
mark_done libspng
fi

if ! done_step libsodium; then
say "libsodium ${version[libsodium]}"
(cd "$work/libsodium" &&
  { [ -x configure ] || autoreconf -fi >"$work/libsodium.log" 2>&1; } &&
  ./configure --host="$triple" CC="$cc" CFLAGS="-O2" --prefix="$stage" --disable-shared --enable-static \
    --disable-dependency-tracking --disable-debug >>"$work/libsodium.log" 2>&1 &&
  make -j"$jobs" >>"$work/libsodium.log" 2>&1 && make install >>"$work/libsodium.log" 2>&1) ||
  { tail -n 40 "$work/libsodium.log" >&2; die "libsodium failed"; }
sed -i "s|^prefix=.*|prefix=$prefix|" "$stage/lib/pkgconfig/libsodium.pc"
mark_done libsodium
fi

if ! done_step curl; then
say "curl ${version[curl]} (Schannel)"
cmake -S "$work/curl" -B "$work/curl-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
  -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF \
  -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none >"$work/curl.log" 2>&1 &&
  cmake --build "$work/curl-build" -j "$jobs" >>"$work/curl.log" 2>&1 &&
  cmake --install "$work/curl-build" >>"$work/curl.log" 2>&1 ||
  { tail -n 40 "$work/curl.log" >&2; die "curl failed"; }
# A static libcurl must be compiled against as one (no dllimport).
sed -i 's|^Cflags: \(.*\)$|Cflags: \1 -DCURL_STATICLIB|' "$stage/lib/pkgconfig/libcurl.pc"
# Only the system libraries it needs: the runtime ones curl's build lists
# would be resolved to import libraries (winpthread's DLL among them).
sed -i -e 's|^Libs: .*$|Libs: -L${libdir} -lcurl -lwinmm -lws2_32 -ladvapi32 -lcrypt32 -lbcrypt|' \
  -e 's|^Libs.private: .*$|Libs.private:|' "$stage/lib/pkgconfig/libcurl.pc"
mark_done curl
fi

if ! done_step googletest; then
say "googletest $(dpkg-query -W -f='${Version}' libgtest-dev)"
cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -Dgtest_disable_pthreads=OFF \
  >"$work/gtest.log" 2>&1 &&
  cmake --build "$work/gtest-build" -j "$jobs" >>"$work/gtest.log" 2>&1 &&
  cmake --install "$work/gtest-build" >>"$work/gtest.log" 2>&1 ||
  { tail -n 40 "$work/gtest.log" >&2; die "googletest failed"; }
mark_done googletest
fi

# Header-only: the native headers serve the cross build.
ln -sfn /usr/include/boost "$stage/include/boost"

# Paths inside the generated CMake and pkg-config files name the final folder.
grep -rl "$stage" "$stage/lib" 2>/dev/null | xargs -r sed -i "s|$stage|$prefix|g"
printf '%s\n' "$versions" >"$stage/versions.txt"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work"
say "done in $((SECONDS - started)) s"
echo "$prefix"
