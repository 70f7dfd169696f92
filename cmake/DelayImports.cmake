# Delay-load import libraries for the Windows system DLLs that are not on Windows' KnownDLLs list.
# Linked with these instead of the toolchain's ordinary import libraries, a program loads such a DLL
# only when it first calls into it, through MinGW's __delayLoadHelper2, whose load this program answers
# from System32 alone (src/platform/win32/dll_search.cpp). Linked statically, Windows would look for the
# DLL beside the executable first, before main runs, and the executable sits in the member's Downloads.
#
# kelvo_delay_import_libs(OUT dll...): OUT receives one library per DLL, made at configure time from the
# toolchain's import library (its exports, fed to dlltool --output-delaylib).
function(kelvo_delay_import_libs out)
  find_program(KELVO_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
  find_program(KELVO_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${dir})
  set(libs)
  foreach(dll IN LISTS ARGN)
    find_library(KELVO_IMPORT_LIB_${dll} NAMES lib${dll}.a REQUIRED)
    set(lib ${dir}/lib${dll}_delay.a)
    if(NOT EXISTS ${lib} OR ${KELVO_IMPORT_LIB_${dll}} IS_NEWER_THAN ${lib})
      execute_process(COMMAND ${KELVO_MINGW_NM} -g ${KELVO_IMPORT_LIB_${dll}} OUTPUT_VARIABLE symbols
        COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
      list(TRANSFORM imports REPLACE " I __imp_" "")
      list(REMOVE_DUPLICATES imports)
      list(SORT imports)
      list(JOIN imports "\n" exports)
      file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${KELVO_MINGW_DLLTOOL} --input-def ${dir}/${dll}.def --dllname ${dll}.dll
        --output-delaylib ${lib} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND libs ${lib})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
