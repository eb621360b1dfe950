# Picture files: load every picture of a fuzzed .idx1/.pic1 pair and draw it.
zq_add_fuzz_target(fuzz_graph_pic
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/graph_pic_fuzz.cpp
  LIBS zq_graph zq_platform_fake)
