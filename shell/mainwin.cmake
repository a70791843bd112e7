# The main window's pure pieces: module navigation rules and the banner worker. No Qt, so they are
# tested on their own.
add_library(pellor_shell_model STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ModuleMenu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DownLoadFileThread.cpp
)
target_include_directories(pellor_shell_model PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pellor_shell_model PUBLIC pellor_core)

# The windows: main window, group bar, lock window and the desktop-wide F1.
if(TARGET pellor_shell)
    pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
    target_sources(pellor_shell PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/GroupBar.cpp
        ${CMAKE_CURRENT_LIST_DIR}/HotKey.cpp
        ${CMAKE_CURRENT_LIST_DIR}/USysLock.cpp
    )
    target_link_libraries(pellor_shell PUBLIC pellor_shell_model pellor_data pellor_datagui PRIVATE PkgConfig::XCB)
endif()
