# fetchwick_http: the HTTP fetcher, the web settings download and the installer check.

# Publisher keys: 64 hex digits each, ';'-separated. A malformed key is a configuration
# error rather than a key silently dropped at run time.
set(fetchwick_keys "")
foreach(key IN LISTS FETCHWICK_PUBLISHER_KEYS)
  string(STRIP "${key}" key)
  if(key STREQUAL "")
    continue()
  endif()
  if(NOT key MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "FETCHWICK_PUBLISHER_KEYS: '${key}' is not a hex Ed25519 public key")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 64)
    message(FATAL_ERROR "FETCHWICK_PUBLISHER_KEYS: '${key}' is not a hex Ed25519 public key")
  endif()
  # Blanks separate the keys inside the definition: a ';' would split it in CMake.
  string(APPEND fetchwick_keys "${key} ")
endforeach()
string(STRIP "${fetchwick_keys}" fetchwick_keys)

add_library(fetchwick_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_fetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/installer_check.cpp)
target_include_directories(fetchwick_http PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fetchwick_http PUBLIC zq_base PRIVATE PkgConfig::SODIUM)
target_compile_definitions(fetchwick_http
  PUBLIC FETCHWICK_WEB_HOST="${FETCHWICK_WEB_HOST}"
  PRIVATE FETCHWICK_PUBLISHER_KEYS="${fetchwick_keys}")

# The private copy of the verified installer is made by the POSIX backend.
target_sources(zq_platform_posix PRIVATE ${CMAKE_SOURCE_DIR}/platform/posix/zq_posix_seal.cpp)
