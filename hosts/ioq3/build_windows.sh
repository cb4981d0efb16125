# Sourced by build.sh: the win32 build of the engine with the host (mingw-w64 i686), against SDL2
# and libjpeg cross-built from Debian's source packages, and OpenArena's game DLLs from the game
# tree, linked with the static runtime so that no runtime DLL (and no modal dialog about one)
# stands in the way under wine. Everything lives under build/ioq3/windows/:
#   deps/      the source packages, their builds and the prefix they install into
#   engine/    the patched engine; out/ its build
#   oa/        the OpenArena game tree; oa-out/ its build
#   game/      what runs: ioquake3.x86.exe, renderer_opengl1_x86.dll, SDL2.dll, baseoa/*.dll

mingw=i686-w64-mingw32
deps=$top/deps
prefix=$deps/prefix

build_sdl2() {
  [[ -f $prefix/bin/SDL2.dll && -f $prefix/lib/libSDL2main.a ]] && return
  echo "ioq3: SDL2 for $mingw from Debian's source package"
  rm -rf "$deps/sdl2"
  mkdir -p "$deps/sdl2"
  (cd "$deps/sdl2" && apt-get source --download-only libsdl2 >/dev/null 2>&1 &&
    dpkg-source -x --no-check libsdl2_*.dsc src >/dev/null)
  (cd "$deps/sdl2/src" &&
    ./configure --host=$mingw --prefix="$prefix" --enable-shared --disable-static >"$deps/sdl2.log" 2>&1 &&
    make -j"$jobs" >>"$deps/sdl2.log" 2>&1 && make install >>"$deps/sdl2.log" 2>&1) || {
    tail -30 "$deps/sdl2.log" >&2
    echo "ioq3: the SDL2 build failed; the log is $deps/sdl2.log" >&2
    exit 1
  }
}

build_jpeg() {
  [[ -f $prefix/lib/libjpeg.a ]] && return
  echo "ioq3: libjpeg for $mingw from Debian's source package"
  rm -rf "$deps/jpeg"
  mkdir -p "$deps/jpeg"
  (cd "$deps/jpeg" && apt-get source --download-only libjpeg-turbo >/dev/null 2>&1 &&
    dpkg-source -x --no-check libjpeg-turbo_*.dsc src >/dev/null)
  (cmake -S "$deps/jpeg/src" -B "$deps/jpeg/build" -G Ninja -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_SYSTEM_PROCESSOR=X86 -DCMAKE_C_COMPILER=$mingw-gcc -DCMAKE_RC_COMPILER=$mingw-windres \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF >"$deps/jpeg.log" 2>&1 &&
    cmake --build "$deps/jpeg/build" -j "$jobs" --target jpeg-static >>"$deps/jpeg.log" 2>&1 &&
    mkdir -p "$prefix/lib" "$prefix/include" &&
    cp "$deps/jpeg/build/libjpeg.a" "$prefix/lib/" &&
    cp "$deps/jpeg/src/jpeglib.h" "$deps/jpeg/src/jmorecfg.h" "$deps/jpeg/src/jerror.h" \
      "$deps/jpeg/build/jconfig.h" "$prefix/include/") || {
    tail -30 "$deps/jpeg.log" >&2
    echo "ioq3: the libjpeg build failed; the log is $deps/jpeg.log" >&2
    exit 1
  }
}

build_engine_win32() {
  unpack_engine
  make -C "$top/engine" -j"$jobs" release BUILD_DIR="$top/out" PLATFORM=mingw32 ARCH=x86 \
    CC=$mingw-gcc WINDRES=$mingw-windres BUILD_SERVER=0 USE_INTERNAL_LIBS=0 USE_LOCAL_HEADERS=0 "${common_make[@]}" \
    SDL_CFLAGS="-I$prefix/include/SDL2 -Dmain=SDL_main" SDL_LIBS="-L$prefix/lib -lSDL2main -lSDL2" \
    JPEG_CFLAGS="-I$prefix/include" JPEG_LIBS="$prefix/lib/libjpeg.a" ZLIB_CFLAGS= ZLIB_LIBS=/usr/$mingw/lib/libz.a \
    LDFLAGS="-static-libgcc" >"$top/make.log" 2>&1 || {
    tail -40 "$top/make.log" >&2
    echo "ioq3: the win32 engine build failed; the whole log is $top/make.log" >&2
    exit 1
  }
}

# OpenArena's cgame, game and ui as DLLs (its pk3 files carry only stub QVMs).
build_game_dlls() {
  local stamp
  stamp=$(sha256sum "$game_tar" | cut -d' ' -f1)
  if [[ ! -f "$top/oa.stamp" || $(cat "$top/oa.stamp") != "$stamp" ]]; then
    echo "ioq3: unpacking $(basename "$game_tar") into $top/oa"
    rm -rf "$top/oa" "$top/oa-out"
    mkdir -p "$top/oa"
    tar -xJf "$game_tar" -C "$top/oa"
    echo "$stamp" >"$top/oa.stamp"
  fi
  local dir="$top/oa/oa-0.8.8" built="$top/oa-out/release-mingw32-x86/baseq3"
  make -C "$dir" -j"$jobs" release BUILD_DIR="$top/oa-out" PLATFORM=mingw32 ARCH=x86 CC=$mingw-gcc \
    WINDRES=$mingw-windres BUILD_CLIENT=0 BUILD_SERVER=0 BUILD_GAME_SO=1 BUILD_GAME_QVM=0 \
    BUILD_MISSIONPACK=0 LDFLAGS="-static-libgcc" >"$top/oa-make.log" 2>&1 || {
    tail -40 "$top/oa-make.log" >&2
    echo "ioq3: the OpenArena game DLL build failed; the whole log is $top/oa-make.log" >&2
    exit 1
  }
  mkdir -p "$top/game/baseoa"
  for dll in cgamex86 qagamex86 uix86; do
    copy_if_changed "$built/$dll.dll" "$top/game/baseoa/$dll.dll"
  done
}

build_windows() {
  mkdir -p "$deps"
  build_sdl2
  build_jpeg
  build_engine_win32
  build_game_dlls
  local out="$top/out/release-mingw32-x86"
  mkdir -p "$top/game/baseoa"
  copy_if_changed "$out/ioquake3.x86.exe" "$top/game/ioquake3.x86.exe"
  copy_if_changed "$out/renderer_opengl1_x86.dll" "$top/game/renderer_opengl1_x86.dll"
  copy_if_changed "$prefix/bin/SDL2.dll" "$top/game/SDL2.dll"
  # OpenArena's data from Debian: the pk3 files, linked into the game folder.
  local pk3
  for pk3 in /usr/share/games/openarena/baseoa/*.pk3; do
    ln -sf "$pk3" "$top/game/baseoa/$(basename "$pk3")"
  done
}
