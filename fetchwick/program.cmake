# The session controller and the two screens, as a library tests can link with the
# fake backend, and the fetchwick program on the desktop backend.
if(TARGET fetchwick_ui AND TARGET fetchwick_http AND TARGET fetchwick_query AND TARGET zq_net)
add_library(fetchwick_app STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/session.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/choice_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/download_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/skin_keys.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/command_line.cpp)
target_include_directories(fetchwick_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fetchwick_app PUBLIC fetchwick_ui fetchwick_http fetchwick_query
  newlib_tools newlib_graph zq_wingdi zq_graph zq_net zq_base)

add_executable(fetchwick ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(fetchwick PRIVATE fetchwick_app zq_platform_sdl)
endif()
