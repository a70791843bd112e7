# The data-file export and import and the spreadsheet reports.
target_sources(pellor_data PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/datafile/DataFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datafile/DataFileStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report/Sheet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report/ReportSheet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report/ReportQueries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/report/XlsxFile.cpp
)
target_link_libraries(pellor_data PRIVATE PkgConfig::XLSXWRITER)
