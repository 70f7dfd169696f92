# Third-party pieces: header-only JSON, {fmt}, Boost from Debian on both targets; OpenSSL and libcurl on
# Linux; Windows system libraries on Windows. In the cross build /usr/include must never be on the
# include path (it would pull in glibc headers), so the header-only libraries are reached through a
# folder of symbolic links.
set(KELVO_THIRDPARTY_INC ${CMAKE_BINARY_DIR}/thirdparty-include)
file(MAKE_DIRECTORY ${KELVO_THIRDPARTY_INC})
foreach(dir boost nlohmann fmt)
  if(NOT EXISTS ${KELVO_THIRDPARTY_INC}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${KELVO_THIRDPARTY_INC}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(kelvo_thirdparty INTERFACE)
target_include_directories(kelvo_thirdparty SYSTEM INTERFACE ${KELVO_THIRDPARTY_INC})
target_compile_definitions(kelvo_thirdparty INTERFACE BOOST_ALL_NO_LIB=1)
if(WIN32)
  # {fmt}'s out-of-line part is compiled once for the shipped executable: header-only, every object kept
  # a private copy of the number writers, a third of the executable.
  add_library(kelvo_fmt STATIC ${PROJECT_SOURCE_DIR}/src/thirdparty/fmt.cpp)
  target_include_directories(kelvo_fmt SYSTEM PRIVATE ${KELVO_THIRDPARTY_INC})
  target_link_libraries(kelvo_thirdparty INTERFACE kelvo_fmt)
else()
  target_compile_definitions(kelvo_thirdparty INTERFACE FMT_HEADER_ONLY=1)
endif()

find_package(Threads REQUIRED)
if(WIN32)
  target_compile_definitions(kelvo_thirdparty INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  # The system DLLs that are not KnownDLLs are delay-loaded, from System32 only (cmake/DelayImports.cmake).
  include(${CMAKE_CURRENT_LIST_DIR}/DelayImports.cmake)
  set(KELVO_DELAY_LOADED_DLLS crypt32 winhttp bcrypt wintrust mswsock userenv secur32 dwmapi)
  kelvo_delay_import_libs(KELVO_DELAY_IMPORT_LIBS ${KELVO_DELAY_LOADED_DLLS})
  set(KELVO_SYSTEM_LIBS advapi32 shell32 ole32 uuid ws2_32 ntdll ${KELVO_DELAY_IMPORT_LIBS})
  set(KELVO_STATIC_LINK -static -static-libgcc -static-libstdc++)
else()
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  set(KELVO_SYSTEM_LIBS OpenSSL::SSL OpenSSL::Crypto CURL::libcurl)
  set(KELVO_STATIC_LINK)
endif()

add_library(kelvo_options INTERFACE)
target_compile_options(kelvo_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(KELVO_SANITIZE)
  target_compile_options(kelvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kelvo_options INTERFACE -fsanitize=address,undefined)
endif()
if(KELVO_FUZZ)
  # Coverage feedback for libFuzzer in every object; the fuzz programs themselves link -fsanitize=fuzzer.
  target_compile_options(kelvo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(kelvo_options INTERFACE -fsanitize=address,undefined)
endif()
if(KELVO_TSAN)
  # GCC warns that Asio's atomic_thread_fence is not instrumented; Asio's own locks are, which is what counts.
  target_compile_options(kelvo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(kelvo_options INTERFACE -fsanitize=thread)
endif()
if(WIN32)
  target_link_options(kelvo_options INTERFACE ${KELVO_STATIC_LINK})
  # The Windows release build is optimised for size (the executable is downloaded by every member; its
  # work waits on the network and on installers, not on the processor), one section per function so
  # that the shipped executable's link can drop what nothing calls.
  set(KELVO_WINDOWS_SIZE_OPTIONS $<$<CONFIG:Release>:-Os> -ffunction-sections -fdata-sections)
  target_compile_options(kelvo_options INTERFACE ${KELVO_WINDOWS_SIZE_OPTIONS})
  target_compile_options(kelvo_fmt PRIVATE ${KELVO_WINDOWS_SIZE_OPTIONS})
  # At -Os GCC 12 leaves std::type_info::operator== out of line where several shared_ptr deleters
  # compare types, and that copy collides with the one MinGW's static libstdc++ defines (GCC bug 110572,
  # fixed in GCC 14 by always inlining it). Both are the same function; the first one is kept. The Linux
  # link, which allows no such thing, still catches a real duplicate in our own code.
  target_link_options(kelvo_options INTERFACE -Wl,--allow-multiple-definition)
endif()

# Zip archives (the support bundle): Debian's minizip, reached as <minizip/zip.h> on both targets. Linux
# links Debian's library; Debian packages it for Linux only, so the Windows build compiles the same Debian
# source release (put under /usr/src/minizip by scripts/install-deps.sh) against Debian's MinGW zlib.
if(WIN32)
  set(KELVO_MINIZIP_SOURCE /usr/src/minizip CACHE PATH "Debian's minizip source release")
  if(NOT EXISTS ${KELVO_THIRDPARTY_INC}/minizip)
    file(CREATE_LINK ${KELVO_MINIZIP_SOURCE} ${KELVO_THIRDPARTY_INC}/minizip SYMBOLIC)
  endif()
  find_library(KELVO_MINGW_ZLIB NAMES libz.a z REQUIRED)
  add_library(kelvo_minizip STATIC ${KELVO_MINIZIP_SOURCE}/zip.c ${KELVO_MINIZIP_SOURCE}/ioapi.c)
  # Third-party code compiled as Debian ships it; its warnings are not ours to fix.
  target_compile_options(kelvo_minizip PRIVATE -w ${KELVO_WINDOWS_SIZE_OPTIONS})
  target_link_libraries(kelvo_minizip PUBLIC ${KELVO_MINGW_ZLIB})
else()
  # Not through pkg-config: its -I/usr/include/minizip would let minizip's crypt.h stand in for glibc's.
  find_library(KELVO_MINIZIP_LIBRARY minizip REQUIRED)
  if(NOT EXISTS ${KELVO_THIRDPARTY_INC}/minizip)
    file(CREATE_LINK /usr/include/minizip ${KELVO_THIRDPARTY_INC}/minizip SYMBOLIC)
  endif()
  add_library(kelvo_minizip INTERFACE)
  target_link_libraries(kelvo_minizip INTERFACE ${KELVO_MINIZIP_LIBRARY})
endif()
