# Fuzz targets of the base library: package reader, key-value loader, table loader.
set(_base_fuzz_src ${CMAKE_CURRENT_LIST_DIR}/base_fuzz.cpp)
foreach(kind PACKAGE KEYFILE TABLEFILE)
  string(TOLOWER ${kind} lower)
  zq_add_fuzz_target(fuzz_base_${lower} SOURCES ${_base_fuzz_src} LIBS zq_base zq_platform_fake zqpkg_core)
  target_compile_definitions(fuzz_base_${lower} PRIVATE ZQ_FUZZ_${kind})
endforeach()
