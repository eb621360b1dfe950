# zq_graph: surfaces, row routines and blits, run-length pictures.
file(GLOB ZQ_GRAPH_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/zq_graph*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zq_blit*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zq_pic*.cpp)
add_library(zq_graph STATIC ${ZQ_GRAPH_SOURCES})
target_link_libraries(zq_graph PUBLIC zq_base)
