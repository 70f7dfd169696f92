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
target_compile_definitions(kelvo_thirdparty INTERFACE FMT_HEADER_ONLY=1 BOOST_ALL_NO_LIB=1)

find_package(Threads REQUIRED)
if(WIN32)
  target_compile_definitions(kelvo_thirdparty INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  set(KELVO_SYSTEM_LIBS advapi32 crypt32 winhttp bcrypt shell32 ole32 wintrust ws2_32 mswsock userenv secur32 ntdll)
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
if(WIN32)
  target_link_options(kelvo_options INTERFACE ${KELVO_STATIC_LINK})
endif()
