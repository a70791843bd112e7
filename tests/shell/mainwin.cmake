pellor_add_test(test_shell_model
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleMenuTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BannerWorkerTest.cpp
    LIBS pellor_shell_model)
