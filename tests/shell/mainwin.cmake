pellor_add_test(test_shell_model
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModuleMenuTest.cpp ${CMAKE_CURRENT_LIST_DIR}/BannerWorkerTest.cpp
    LIBS pellor_shell_model)

if(TARGET pellor_shell)
    pellor_add_test(test_shell_mainwin
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/MainWindowTest.cpp
        LIBS pellor_shell Qt6::Test)
    set_target_properties(test_shell_mainwin PROPERTIES AUTOMOC ON)
endif()
