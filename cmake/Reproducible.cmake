# A team's Windows executable is the same bytes whoever builds it from the same commit, wherever the
# checkout and the build folder are: members (and the team) can check a release against a rebuild.
# Nothing of the build machine goes in: no folder names (__FILE__, std::source_location, Boost's and
# {fmt}'s error locations), no time (__DATE__/__TIME__ follow SOURCE_DATE_EPOCH, which scripts/release.sh
# sets to the commit's time), no link time stamp in the PE header, archives without dates or owners.
# Included before any target is made, so the third-party libraries compiled here get the same options.
if(WIN32 AND KELVO_RELEASE_CONFIGURATION)
  # The later map wins where both match (a build folder inside the checkout).
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=kelvo/ -ffile-prefix-map=${CMAKE_BINARY_DIR}/=kelvo-build/)
  # ld writes the link time into the PE header unless told not to.
  add_link_options(-Wl,--no-insert-timestamp)
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
  endforeach()
endif()
