# The team's code-signing certificate as a build input: KELVO_CODE_SIGNING_CERTIFICATE names a DER file
# that is compiled into the client (kelvo::config::EmbeddedCodeSigningCertificate); empty embeds none,
# and the client then reports its code-signing trust as not configured. The file is read at build
# time, so a replaced certificate needs only a rebuild.
#
# Run as a script (cmake -P) it writes the .cpp: -DKELVO_CERTIFICATE_INPUT=... -DKELVO_CERTIFICATE_OUTPUT=...
if(CMAKE_SCRIPT_MODE_FILE)
  set(bytes "")
  set(size 0)
  if(KELVO_CERTIFICATE_INPUT)
    file(READ ${KELVO_CERTIFICATE_INPUT} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  # Named without its folder: the generated file is the same in every checkout and build folder.
  get_filename_component(input_name "${KELVO_CERTIFICATE_INPUT}" NAME)
  set(content "// Generated at build time from ${input_name}; do not edit.
#include \"config/code_signing_certificate.h\"

namespace {
// A trailing zero keeps the array valid when no certificate is embedded; it is not counted.
const unsigned char kCertificate[] = {${bytes}0x00};
}  // namespace

namespace kelvo::config {
std::string_view EmbeddedCodeSigningCertificate() {
    return std::string_view(reinterpret_cast<const char*>(kCertificate), ${size});
}
}  // namespace kelvo::config
")
  if(EXISTS ${KELVO_CERTIFICATE_OUTPUT})
    file(READ ${KELVO_CERTIFICATE_OUTPUT} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${KELVO_CERTIFICATE_OUTPUT} "${content}")
  return()
endif()

set(KELVO_CODE_SIGNING_CERTIFICATE "" CACHE FILEPATH
  "DER file of the team's self-signed code-signing certificate compiled into the client (empty: none)")
set(kelvo_certificate_input "")
if(KELVO_CODE_SIGNING_CERTIFICATE)
  get_filename_component(kelvo_certificate_input "${KELVO_CODE_SIGNING_CERTIFICATE}" ABSOLUTE)
  if(NOT EXISTS "${kelvo_certificate_input}" OR IS_DIRECTORY "${kelvo_certificate_input}")
    message(FATAL_ERROR "KELVO_CODE_SIGNING_CERTIFICATE: no such file: ${kelvo_certificate_input}")
  endif()
  # The client checks it again at every start; refusing a wrong file here saves shipping a build whose
  # every member sees the trust step fail.
  find_program(KELVO_OPENSSL openssl)
  if(KELVO_OPENSSL)
    execute_process(COMMAND ${KELVO_OPENSSL} x509 -inform DER -in ${kelvo_certificate_input} -noout
      RESULT_VARIABLE not_der OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
    if(NOT not_der EQUAL 0)
      message(FATAL_ERROR "KELVO_CODE_SIGNING_CERTIFICATE: ${kelvo_certificate_input} is not a DER certificate "
        "(a PEM file converts with: openssl x509 -in team.pem -outform DER -out team.der)")
    endif()
    execute_process(COMMAND ${KELVO_OPENSSL} x509 -inform DER -in ${kelvo_certificate_input} -noout -checkend 0
      RESULT_VARIABLE expired OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
    if(NOT expired EQUAL 0)
      message(FATAL_ERROR "KELVO_CODE_SIGNING_CERTIFICATE: ${kelvo_certificate_input} has expired")
    endif()
  endif()
endif()

set(kelvo_certificate_output ${CMAKE_BINARY_DIR}/generated/config/code_signing_certificate.cpp)
add_custom_command(
  OUTPUT ${kelvo_certificate_output}
  COMMAND ${CMAKE_COMMAND} -DKELVO_CERTIFICATE_INPUT=${kelvo_certificate_input}
          -DKELVO_CERTIFICATE_OUTPUT=${kelvo_certificate_output} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${CMAKE_CURRENT_LIST_FILE} ${kelvo_certificate_input}
  COMMENT "Embedding the code-signing certificate"
  VERBATIM)
add_library(kelvo_code_signing_certificate OBJECT ${kelvo_certificate_output})
target_link_libraries(kelvo_code_signing_certificate PUBLIC kelvo_config)
