#!/usr/bin/env bash
# Restores, once, the WebView2 SDK (the NuGet package Microsoft.Web.WebView2)
# into the Windows library cache, beside the libraries of deps.sh:
#
#   ${TAVRO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavro-windows-deps}/webview2-<version>-<key>
#
# holding include/ (the C headers WebView2.h and WebView2EnvironmentOptions.h),
# WebView2Loader.dll (x64) and LICENSE.txt, the SDK's licence, which goes
# wherever the DLL goes. <key> is a digest of the project file and this
# recipe, so a new version or a change here restores a new folder. The
# restore is `dotnet restore` of webview2-sdk.csproj, whose package source is
# the machine's own NuGet configuration. The folder appears whole or not at
# all, and a lock keeps two clones from restoring at once. Prints the folder
# on its last line.
set -euo pipefail

recipe=1
here="$(cd "$(dirname "$0")" && pwd)"
project="$here/webview2-sdk.csproj"
cache_root="${TAVRO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavro-windows-deps}"

say() { echo "webview2 sdk: $*" >&2; }
die() { say "$*"; exit 1; }

version="$(sed -n 's|.*<WebView2Version>\(.*\)</WebView2Version>.*|\1|p' "$project")"
[ -n "$version" ] || die "no WebView2Version in $project"
key="$( { echo "recipe $recipe"; cat "$project"; } | sha256sum | cut -c1-12)"
prefix="$cache_root/webview2-$version-$key"

if [ -f "$prefix/LICENSE.txt" ]; then
  echo "$prefix"
  exit 0
fi
command -v dotnet >/dev/null || die "dotnet missing: the .NET SDK restores the WebView2 SDK package"

mkdir -p "$cache_root"
exec 9>"$cache_root/.webview2.lock"
flock 9
if [ -f "$prefix/LICENSE.txt" ]; then  # restored by another clone meanwhile
  echo "$prefix"
  exit 0
fi

work="$cache_root/.restore-webview2-$key"
rm -rf "$work"
mkdir -p "$work"
cp "$project" "$work/"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
say "restoring Microsoft.Web.WebView2 $version"
dotnet restore "$work/webview2-sdk.csproj" --packages "$work/packages" >"$work/restore.log" 2>&1 ||
  { tail -n 20 "$work/restore.log" >&2; die "dotnet restore of Microsoft.Web.WebView2 $version failed"; }
package="$work/packages/microsoft.web.webview2/$version"
for f in build/native/include/WebView2.h build/native/include/WebView2EnvironmentOptions.h \
  build/native/x64/WebView2Loader.dll LICENSE.txt; do
  [ -f "$package/$f" ] || die "the restored package lacks $f"
done
stage="$work/sdk"
mkdir -p "$stage/include"
cp "$package"/build/native/include/*.h "$stage/include/"
cp "$package/build/native/x64/WebView2Loader.dll" "$package/LICENSE.txt" "$stage/"
echo "Microsoft.Web.WebView2 $version" >"$stage/version.txt"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work"
echo "$prefix"
