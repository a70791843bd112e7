# The main window's pure pieces: module navigation rules and the banner worker. No Qt, so they are
# tested on their own.
add_library(pellor_shell_model STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ModuleMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DownLoadFileThread.cpp
)
target_include_directories(pellor_shell_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pellor_shell_model PUBLIC pellor_core)
