# The HTTP response header scan, fed one byte at a time.
zq_add_fuzz_target(http_header_scan
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fetchwick_http/http_header_scan_fuzz.cpp
  LIBS fetchwick_http zq_base zq_platform_fake)
