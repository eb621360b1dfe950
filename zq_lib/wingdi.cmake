# zq_wingdi: the popup window and the DIB-backed screen surface (included by
# zq_lib/CMakeLists.txt). Links no backend: programs pick sdl, tests fake.
if(TARGET zq_graph)
  add_library(zq_wingdi STATIC ${CMAKE_CURRENT_SOURCE_DIR}/zq_wingdi.cpp)
  target_include_directories(zq_wingdi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zq_wingdi PUBLIC zq_graph zq_base)
endif()
