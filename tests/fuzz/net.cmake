# The network library and the update-server exchange: frame extraction from the ring
# (bytes appended in pieces) and the reply handler fed arbitrary payloads.
zq_add_fuzz_target(fuzz_net_ring
  SOURCES ${CMAKE_SOURCE_DIR}/tests/ZQ_NET/fuzz_ring.cpp
  LIBS zq_net zq_base zq_platform_fake)
zq_add_fuzz_target(fuzz_update_reply
  SOURCES ${CMAKE_SOURCE_DIR}/tests/fetchwick_query/fuzz_reply.cpp
  LIBS fetchwick_query zq_net zq_base zq_platform_fake)
