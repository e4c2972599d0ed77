# Both checks read the programs the build made; they install and package
# them into temporary folders of their own, so they may run beside the rest.
set(tov_package_env "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;QT_QPA_PLATFORM=offscreen")
add_test(NAME package_install
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-install.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
add_test(NAME package_deb COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-deb.sh ${CMAKE_BINARY_DIR})
set_tests_properties(package_install package_deb PROPERTIES
  LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600 ENVIRONMENT "${tov_package_env}")
