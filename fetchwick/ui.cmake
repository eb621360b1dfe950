# fetchwick_ui: the main window and the "Please wait...." screen (included by
# fetchwick/CMakeLists.txt).
if(TARGET newlib_tools AND TARGET newlib_graph AND TARGET zq_wingdi)
  add_library(fetchwick_ui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/main_window.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wait_screen.cpp)
  target_include_directories(fetchwick_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(fetchwick_ui PRIVATE FETCHWICK_WEB_HOST="${FETCHWICK_WEB_HOST}")
  target_link_libraries(fetchwick_ui PUBLIC newlib_tools newlib_graph zq_wingdi zq_graph zq_base)
  if(TARGET fetchwick_http)
    target_link_libraries(fetchwick_ui PUBLIC fetchwick_http)
  endif()
endif()
