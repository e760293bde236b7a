# Checks the model release build settings; used by this folder's CMakeLists.txt and, as a
# script (cmake -DTARNOVEL_MODEL_SHA256=... -DTARNOVEL_MODEL_BASE_URL=... -P), by the tests.
if(NOT TARNOVEL_MODEL_SHA256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "TARNOVEL_MODEL_SHA256 must be 64 lower-case hexadecimal digits, not '${TARNOVEL_MODEL_SHA256}'")
endif()
string(LENGTH "${TARNOVEL_MODEL_SHA256}" tarnovel_digest_length)
if(NOT tarnovel_digest_length EQUAL 64)
    message(FATAL_ERROR "TARNOVEL_MODEL_SHA256 must be 64 lower-case hexadecimal digits, not '${TARNOVEL_MODEL_SHA256}'")
endif()
if(NOT TARNOVEL_MODEL_BASE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*)?$")
    message(FATAL_ERROR "TARNOVEL_MODEL_BASE_URL must be an https address, not '${TARNOVEL_MODEL_BASE_URL}'")
endif()
