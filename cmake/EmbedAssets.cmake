# Embeds files into the executable as a kelvo::shell::AssetMap.
#
# kelvo_embed_assets(TARGET BASE_DIR NAMESPACE FUNCTION): adds a generated .cpp to TARGET that defines
# `const kelvo::shell::AssetMap& NAMESPACE::FUNCTION()` holding every file under BASE_DIR, keyed by its
# path relative to BASE_DIR ("index.html", "images/logo.png"). The .cpp is written at build time, so an
# edited page file needs only a rebuild; a new file is picked up by the glob on the next build.
#
# Run as a script (cmake -P) it writes that .cpp; the variables below are passed with -D.
if(CMAKE_SCRIPT_MODE_FILE)
  # Inputs: KELVO_EMBED_BASE, KELVO_EMBED_OUTPUT, KELVO_EMBED_NAMESPACE, KELVO_EMBED_FUNCTION.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${KELVO_EMBED_BASE} ${KELVO_EMBED_BASE}/*)
  list(SORT files)
  set(types_html "text/html; charset=utf-8")
  set(types_htm "text/html; charset=utf-8")
  set(types_js "text/javascript; charset=utf-8")
  set(types_mjs "text/javascript; charset=utf-8")
  set(types_css "text/css; charset=utf-8")
  set(types_json "application/json")
  set(types_txt "text/plain; charset=utf-8")
  set(types_svg "image/svg+xml")
  set(types_png "image/png")
  set(types_jpg "image/jpeg")
  set(types_jpeg "image/jpeg")
  set(types_gif "image/gif")
  set(types_webp "image/webp")
  set(types_ico "image/x-icon")
  set(types_woff "font/woff")
  set(types_woff2 "font/woff2")
  set(types_ttf "font/ttf")

  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(rel IN LISTS files)
    # Editor leftovers and hidden files never ship.
    get_filename_component(name ${rel} NAME)
    if(name MATCHES "^\\." OR name MATCHES "~$")
      continue()
    endif()
    get_filename_component(ext ${rel} LAST_EXT)
    string(TOLOWER "${ext}" ext)
    string(REGEX REPLACE "^\\." "" ext "${ext}")
    set(type "application/octet-stream")
    if(DEFINED types_${ext})
      set(type "${types_${ext}}")
    endif()
    file(READ ${KELVO_EMBED_BASE}/${rel} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # A trailing zero keeps empty files valid C++ without counting towards the size.
    string(APPEND arrays "alignas(16) const unsigned char kAsset${index}[] = {${bytes}0x00};\n")
    string(APPEND entries "        {\"${rel}\", {\"${type}\", std::string_view(reinterpret_cast<const char*>(kAsset${index}), ${size})}},\n")
    math(EXPR index "${index} + 1")
  endforeach()

  # Named without its folder: the generated file is the same in every checkout and build folder.
  get_filename_component(base_name ${KELVO_EMBED_BASE} NAME)
  set(content "// Generated from the folder ${base_name} at build time; do not edit.
#include \"shell/shell.h\"

namespace {
${arrays}}  // namespace

namespace ${KELVO_EMBED_NAMESPACE} {
const kelvo::shell::AssetMap& ${KELVO_EMBED_FUNCTION}() {
    static const kelvo::shell::AssetMap assets{
${entries}    };
    return assets;
}
}  // namespace ${KELVO_EMBED_NAMESPACE}
")
  # Rewrite only on change so that an unchanged page does not recompile.
  if(EXISTS ${KELVO_EMBED_OUTPUT})
    file(READ ${KELVO_EMBED_OUTPUT} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${KELVO_EMBED_OUTPUT} "${content}")
  return()
endif()

function(kelvo_embed_assets target base_dir namespace function)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${base_dir}/*)
  string(MAKE_C_IDENTIFIER "${namespace}_${function}" stem)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${stem}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DKELVO_EMBED_BASE=${base_dir} -DKELVO_EMBED_OUTPUT=${output}
            -DKELVO_EMBED_NAMESPACE=${namespace} -DKELVO_EMBED_FUNCTION=${function}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${inputs} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding ${base_dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
