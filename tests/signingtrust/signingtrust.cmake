# Certificates the trust tests make at build time with openssl (validity relative to the build, an
# ECDSA key), compiled into the test program with openssl's fingerprints. Their keys are thrown away.
if(TARGET kelvo_test_signingtrust)
  set(kelvo_dated_certificates_dir ${CMAKE_CURRENT_BINARY_DIR}/signingtrust_generated)
  add_custom_command(
    OUTPUT ${kelvo_dated_certificates_dir}/dated_certificates.h
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_dated_certificates.sh ${kelvo_dated_certificates_dir}
            ${PROJECT_SOURCE_DIR}/tests/fixtures/certificates
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_dated_certificates.sh
            ${PROJECT_SOURCE_DIR}/tests/fixtures/certificates/code_signing.der
            ${PROJECT_SOURCE_DIR}/tests/fixtures/certificates/code_signing_sha1.der
    COMMENT "Making the code-signing trust test certificates"
    VERBATIM)
  target_sources(kelvo_test_signingtrust PRIVATE ${kelvo_dated_certificates_dir}/dated_certificates.h)
  target_include_directories(kelvo_test_signingtrust PRIVATE ${kelvo_dated_certificates_dir})
endif()

# The certificate this build folder embeds in the client (the dev stack's, in both presets), with the
# fingerprint openssl gives its file.
if(TARGET kelvo_test_signingtrust)
  set(kelvo_embedded_fingerprint "")
  if(KELVO_CODE_SIGNING_CERTIFICATE)
    execute_process(COMMAND openssl x509 -inform DER -in ${KELVO_CODE_SIGNING_CERTIFICATE} -noout -fingerprint -sha1
      OUTPUT_VARIABLE kelvo_embedded_fingerprint OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET TIMEOUT 30)
    string(REGEX REPLACE "^.*=" "" kelvo_embedded_fingerprint "${kelvo_embedded_fingerprint}")
    string(REPLACE ":" "" kelvo_embedded_fingerprint "${kelvo_embedded_fingerprint}")
  endif()
  target_link_libraries(kelvo_test_signingtrust PRIVATE kelvo_code_signing_certificate)
  target_compile_definitions(kelvo_test_signingtrust PRIVATE
    KELVO_TEST_EMBEDDED_CERTIFICATE_FINGERPRINT="${kelvo_embedded_fingerprint}")
endif()
