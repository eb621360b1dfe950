# Runs after the discovered tests of e2e_fetchwick are defined: the WebHost tests serve
# the build's web settings host (localhost, port 80), so they take it in turn.
foreach(t IN LISTS e2e_fetchwick_TESTS)
  if(t MATCHES "^WebHost\\.")
    set_tests_properties("${t}" PROPERTIES RESOURCE_LOCK web_settings_host)
  endif()
endforeach()
