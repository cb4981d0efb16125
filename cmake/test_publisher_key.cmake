# A publisher key pair for this build tree's tests, made once at configure time with the openssl
# program and kept in test-publisher/test-only.key (owner-only, the format qvpack --sign reads).
# It signs only what the tests, the simulator and the real-game tier serve; the product library
# never carries it. Sets QV_TEST_PUBLISHER_KEY (the public key's text form) and
# QV_TEST_PUBLISHER_KEY_FILE.
set(QV_TEST_PUBLISHER_KEY_FILE ${CMAKE_BINARY_DIR}/test-publisher/test-only.key)
set(qv_key_public ${CMAKE_BINARY_DIR}/test-publisher/test-only.pub)
if(NOT EXISTS ${QV_TEST_PUBLISHER_KEY_FILE} OR NOT EXISTS ${qv_key_public})
  find_program(QV_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-publisher)
  set(qv_key_der ${CMAKE_BINARY_DIR}/test-publisher/test-only.der)
  # SEC1 DER of a P-256 key: 30 77 02 01 01 04 20 <32-byte scalar> a0 0a <curve> a1 44 03 42 00 04 <X> <Y>.
  execute_process(COMMAND sh -c "umask 077 && exec \"$0\" ecparam -name prime256v1 -genkey -noout -outform DER -out \"$1\""
                          ${QV_OPENSSL} ${qv_key_der}
                  RESULT_VARIABLE qv_key_result)
  file(READ ${qv_key_der} qv_key_hex HEX)
  file(REMOVE ${qv_key_der})
  string(LENGTH "${qv_key_hex}" qv_key_hex_length)
  string(SUBSTRING "${qv_key_hex}" 0 14 qv_key_head)
  if(NOT qv_key_result EQUAL 0 OR NOT qv_key_hex_length EQUAL 242 OR NOT qv_key_head STREQUAL "30770201010420")
    message(FATAL_ERROR "openssl did not make a P-256 test key")
  endif()
  string(SUBSTRING "${qv_key_hex}" 14 64 qv_key_private)
  string(SUBSTRING "${qv_key_hex}" 114 128 qv_key_point)
  file(WRITE ${qv_key_public} "p256:${qv_key_point}\n")
  # Owner-only from its creation: written under umask 077, then moved into place.
  execute_process(COMMAND sh -c "umask 077 && printf '%s\\nprivate %s\\npublic p256:%s\\n' \"$0\" \"$1\" \"$2\" > \"$3.new\" && mv \"$3.new\" \"$3\""
                          "# TEST ONLY: made for this build tree's tests; signs nothing that leaves it."
                          ${qv_key_private} ${qv_key_point} ${QV_TEST_PUBLISHER_KEY_FILE}
                  RESULT_VARIABLE qv_key_result)
  if(NOT qv_key_result EQUAL 0)
    message(FATAL_ERROR "cannot write ${QV_TEST_PUBLISHER_KEY_FILE}")
  endif()
endif()
file(STRINGS ${qv_key_public} QV_TEST_PUBLISHER_KEY LIMIT_COUNT 1)
